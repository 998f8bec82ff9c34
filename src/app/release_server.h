#pragma once
#include <string>

namespace project::app::release_server {

// QUILLMARSH_RELEASE_SERVER when set and not empty, else the build's default;
// without a trailing "/".
std::string base_address();

}  // namespace project::app::release_server
