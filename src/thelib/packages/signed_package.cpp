/*
 * Carries a signed archive from download to installed tree. fetch streams an HTTP body into a
 * file_io::Replacement that is committed only after the whole transfer succeeds, and verify checks
 * a minisign signature over an open file. install first runs recover, then copies the archive into
 * sealed memory, verifies and unpacks from that one descriptor, runs the caller's check, and swaps
 * the tree into place with dir_swap. The local helpers remove_tree and remove_archive only log
 * their failures, so cleanup never changes the result a caller gets.
 */
#include "thelib/packages/signed_package.h"

#include <filesystem>
#include <system_error>

#include "thelib/archive/compress.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"
#include "thelib/crypto/minisign.h"
#include "thelib/base/os_error.h"
#include "thelib/platform/files.h"
#include "thelib/archive/tar.h"

namespace project::thelib::signed_package {

namespace {

namespace fs = std::filesystem;
// Log target passed to every log call in this file.
constexpr std::string_view kTarget = "project::thelib::signed_package";

// A failure to discard is logged as a warning and otherwise ignored, because every caller uses
// this for cleanup after its result is already decided.
void remove_tree(const std::string& path) {
    if (auto st = dir_swap::discard(path); !st) log::warn(kTarget, "{}", st.error());
}

void remove_archive(const std::string& path) {
    // The error_code overload keeps a failed removal from throwing; it is only logged.
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) log::warn(kTarget, "Failed to remove {}: {}", json::quoted(path), os_error_text(ec));
}

// The signature's check over an open file, so that the bytes checked are the bytes unpacked.
Status verify_open(int fd, const std::string& archive, const Signature& signature) {
    // An empty signature is refused before the key is parsed, so the message says "missing" rather
    // than "not valid".
    if (signature.base64.empty()) return fail(signature.what + " signature missing");
    auto key = minisign::parse_public_key_base64(signature.pubkey);
    auto file = minisign::base64_decode(signature.base64);
    // A bad key, undecodable signature text and a mismatch all end in the same "not valid"
    // failure; only the log line tells which it was.
    Status checked = !key ? Status(fail(key.error()))
                   : !file ? Status(fail(file.error()))
                           : minisign::verify_fd(fd, *file, *key);
    if (!checked) {
        log::error(kTarget, "{} signature of {} is not valid: {}", signature.what, json::quoted(archive), checked.error());
        return fail(signature.what + " signature is not valid");
    }
    return {};
}

Status unpack(int fd, const Install& r) {
    // Clears any leftover unpack_dir so extraction starts in an empty folder; if clearing fails,
    // nothing is extracted.
    TRY(dir_swap::discard(r.unpack_dir));
    // strip applies only to tar; the zip path has no such parameter.
    if (r.format == Format::tar_gz) return tar::extract_tar_gz_fd(fd, r.archive, r.unpack_dir, r.strip);
    return compress::unzip_fd(fd, r.archive, r.unpack_dir);
}

}  // namespace

Status fetch(const Fetch& f) {
    // This form of the URL is used in every log line and error text; f.url itself is only sent.
    const std::string shown = log_text::url(f.url);
    log::info(kTarget, "Downloading file from {} to {}", shown, json::quoted(f.path));
    TRY(http_client::check_url(f.url));
    TRY(file_path::make_parent_dirs(f.path));
    // The Replacement is committed to f.path only at the end, so every early return below leaves
    // the earlier file untouched.
    auto file = TRY(file_io::Replacement::begin(f.path));
    http_client::Request request{f.url, {}, std::nullopt, f.options};
    // Running total over all chunks, checked because Content-Length may be absent or differ from
    // what arrives.
    std::uint64_t received = 0;
    auto response = http_client::get_with_head(
        request,
        [&](const http_client::Head& head) -> Status {
            // A caller's on_head replaces the default 2xx check entirely; the size check below
            // applies either way.
            if (f.on_head) TRY(f.on_head(head));
            else if (head.status < 200 || head.status > 299) {
                const std::string text = http_client::status_text(head.status);
                log::error(kTarget, "Error downloading file: {}. URL: {}", text, shown);
                return fail(text + ". URL: " + shown);
            }
            // Refuses an announced oversize body before any byte is written: with max_bytes 100
            // and Content-Length 150 the transfer stops at the head.
            if (head.content_length && *head.content_length > f.max_bytes) return fail(f.too_large);
            return {};
        },
        [&](std::string_view chunk) -> Status {
            received += chunk.size();
            // Checked before writing, so the file never holds more than max_bytes; a chunk that
            // crosses the limit is not written at all.
            if (received > f.max_bytes) return fail(f.too_large);
            TRY(file.write(chunk));
            if (f.on_chunk) f.on_chunk(chunk.size());
            return {};
        });
    // Returning without commit leaves the partial download uncommitted.
    if (!response) return fail(response.error());
    return file.commit();
}

Status verify(const std::string& archive, const Signature& signature) {
    // Repeated here so a missing signature is reported without opening the archive.
    if (signature.base64.empty()) return fail(signature.what + " signature missing");
    auto fd = file_io::open_regular_read(archive);
    if (!fd) return fail(fd.error());
    return verify_open(fd->get(), archive, signature);
}

void recover(const std::string& target, const std::string& unpack_dir) {
    if (auto st = dir_swap::recover(target); !st)
        log::error(kTarget, "Failed to recover {}: {}", json::quoted(target), st.error());
    if (!unpack_dir.empty()) remove_tree(unpack_dir);
}

Status install(const Install& r) {
    // Restores or removes what a killed earlier swap left aside and clears a partial unpack before
    // this run uses unpack_dir.
    recover(r.target, r.unpack_dir);
    // Each refusal removes both the unpacked files and the archive.
    auto refused = [&](std::string why) -> Status {
        remove_tree(r.unpack_dir);
        remove_archive(r.archive);
        return fail(std::move(why));
    };
    {
        auto file = file_io::open_regular_read(r.archive);
        if (!file) return fail(file.error());
        // The archive is read once, into sealed memory: the bytes checked are
        // the bytes unpacked, whatever happens to the file meanwhile.
        auto sealed = platform::sealed_copy(file->get());
        if (!sealed) return fail(sealed.error());
        // The original descriptor is closed once the sealed copy exists; from here on only the
        // sealed one is read.
        file->reset();
        if (auto st = verify_open(sealed->get(), r.archive, r.signature); !st) return refused(st.error());
        log::info(kTarget, "unpacking {} to {}", json::quoted(r.archive), json::quoted(r.unpack_dir));
        if (auto st = unpack(sealed->get(), r); !st) {
            if (r.on_unpack_failure) r.on_unpack_failure(st.error());
            return refused(st.error());
        }
    }
    // An empty tree means unpack_dir itself goes in place.
    const std::string tree = r.tree.empty() ? r.unpack_dir : r.tree;
    if (r.check)
        if (auto st = r.check(tree); !st) return refused(st.error());
    // Failures dir_swap reports through the callback reach on_swap as they happen; the swap's own
    // error is passed on separately below.
    auto swapped = dir_swap::replace_dir(tree, r.target, [&](const dir_swap::Failure& f) {
        if (r.on_swap) r.on_swap(f);
    });
    // unpack_dir is removed whether or not the swap worked.
    remove_tree(r.unpack_dir);
    if (!swapped) {
        if (r.on_swap) r.on_swap(swapped.error());
        return fail(dir_swap::describe(swapped.error()));
    }
    // Only a successful swap removes the archive; after a failed one it stays on disk.
    remove_archive(r.archive);
    return {};
}

}  // namespace project::thelib::signed_package
