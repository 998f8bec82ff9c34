/*
 * Turns archive entry names into relative path components and extracts a zip archive through
 * extract::OutputDir. Each entry's name is sanitised; directory entries become directories, and
 * file entries are streamed from the zip reader into write_file.
 */
#include "thelib/archive/compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "thelib/archive/extract.h"
#include "thelib/archive/zip/reader.h"
#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"

namespace project::thelib::compress {

namespace {

constexpr std::string_view kTarget = "project::thelib::compress";

}  // namespace

// Example: "../a\\b/./c" gives ["a", "b", "c"], and "/etc/x" gives ["etc", "x"]. A name made only
// of dots and slashes gives an empty list.
std::vector<std::string> sanitised_components(std::string_view name) {
    if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
        part.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\') flush();
        else part.push_back(c);
    }
    flush();
    return parts;
}

Status unzip_to(const std::string& archive, const std::string& dir) {
    log::debug(kTarget, "Unzipping {} to {}", json::quoted(archive), json::quoted(dir));
    auto out = extract::OutputDir::open(dir, kTarget);
    if (!out) return fail(out.error());
    UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(out->failure("Failed to open file", archive, last_os_error()));
    auto zip = zip::Archive::read(file.get());
    if (!zip) return fail(out->failure("Failed to read zip archive", archive, zip.error()));

    for (const zip::Entry& entry : zip->entries()) {
        auto reader = zip->open(entry);
        // The reader is opened before the entry's kind is checked, so a directory entry that
        // cannot be opened also stops extraction.
        if (!reader) return fail(reader.error());
        const auto parts = sanitised_components(entry.name);
        if (entry.is_dir()) {
            if (auto d = out->dir(parts, parts.size()); !d) return fail(d.error());
            continue;
        }
        auto& r = **reader;
        // The reader is read until it answers 0. The first failing entry ends the whole
        // extraction, and earlier entries stay where they were written.
        if (auto w = out->write_file(parts, [&r](char* buf, std::size_t size) { return r.read(buf, size); }); !w) return w;
    }
    return {};
}

}  // namespace project::thelib::compress
