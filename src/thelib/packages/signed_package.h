#pragma once
// The one road of a signed package from the release server into place, for
// the application's own release and for the content packages alike:
//
//   fetch    the body into a file, atomically and within a size cap;
//   verify   the minisign signature over the downloaded file;
//   install  read the archive once into sealed memory, check its signature
//            there and only then unpack those same bytes into a fresh folder, let
//            the caller check what was unpacked (its version), and swap it in
//            place of the installed tree (dir_swap), after putting back what
//            a killed earlier swap left aside.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "thelib/fs/dir_swap.h"
#include "thelib/net/http_client.h"
#include "thelib/base/result.h"

namespace project::thelib::signed_package {

struct Fetch {
    std::string url;
    std::string path;  // replaced only once the whole body has arrived
    http_client::Options options;
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
    std::string too_large;  // the error past max_bytes
    // Checks the head before the body; by default a 2xx status, else
    // "<status>. URL: <url>" (the URL's credentials masked).
    std::function<Status(const http_client::Head&)> on_head;
    std::function<void(std::size_t chunk_length)> on_chunk;
};

// A failed or oversized transfer leaves nothing new behind (an earlier file
// at the path stays as it was).
Status fetch(const Fetch& request);

struct Signature {
    std::string base64;  // Base64 of the ".minisig" text; empty when none was given
    std::string pubkey;  // Base64 of the minisign public-key file
    std::string what;    // who is refused: "Release", "Package"
};

// "<what> signature missing" or "<what> signature is not valid" (the reason is logged).
Status verify(const std::string& archive, const Signature& signature);

enum class Format { zip, tar_gz };

struct Install {
    std::string archive;
    Signature signature;
    Format format = Format::zip;
    std::size_t strip = 0;   // leading name components dropped (tar only)
    std::string unpack_dir;  // made afresh, gone afterwards
    std::string tree;        // the folder that goes in place: unpack_dir or one inside it
    std::string target;      // the installed tree
    // The unpacked tree is what was announced; an error refuses it.
    std::function<Status(const std::string& tree)> check;
    // Hears why the archive could not be unpacked.
    std::function<void(const std::string& why)> on_unpack_failure;
    // Hears a failed swap (the target is as it was) or an old tree that could
    // not be removed (the new one is in place).
    std::function<void(const dir_swap::Failure&)> on_swap;
};

// A refused package (signature, unpacking, check) loses its archive and
// unpacked files and leaves the target as it was; after a failed swap the
// unpacked files go and the archive stays; after success both are gone.
Status install(const Install& request);

// What a killed run can leave of an installation: a tree set aside by a swap
// (put back when the target is missing, else removed) and a partial unpack.
void recover(const std::string& target, const std::string& unpack_dir);

}  // namespace project::thelib::signed_package
