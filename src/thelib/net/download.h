#pragma once
// Fetches one URL into one file, streamed, optionally continuing a partial file.
#include <string>

#include "thelib/base/result.h"
#include "thelib/net/http_client.h"

namespace project::thelib::download {

// Without resume the body goes to a temporary file beside `path` that replaces
// it only once the whole body has arrived with a 2xx status. With resume it is
// appended to what is there ("Range: bytes=N-"); a 416 answer writes nothing.
Status download_file(const std::string& url, const std::string& path, const http_client::Headers& headers, bool resume,
                     const http_client::Options& options = {});

}  // namespace project::thelib::download
