/*
 * Handlers for the file commands: reading a file as UTF-8 text, base64 or an array of byte
 * numbers, writing it back in those same formats, copying, renaming, and reporting a path's name
 * or extension. Each handler takes a JSON parameter object. It finds the input under "input_file"
 * or "input_path" and the output under "output_file" or "output_path", and returns a CommandResult
 * or a failure. Writes, copies and renames make any missing parent directories of the destination,
 * then report it as an output path with content true. A static registry group lists each handler
 * under its action names.
 */
#include "commands/file_cmd.h"
#include "commands/registry.h"

#include "commands/utils.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/fs/os_path.h"
#include "thelib/text/base64.h"
#include "thelib/text/utf8.h"

namespace project::commands::file_cmd {

namespace {

using utils::get_string_val_from_params;
namespace file_path = thelib::file_path;
namespace file_stat = thelib::file_stat;
namespace file_io = thelib::file_io;

Result<std::string> input_path(const Json& params) {
    return get_string_val_from_params({"input_file", "input_path"}, params);
}

Result<std::string> output_path(const Json& params) {
    return get_string_val_from_params({"output_file", "output_path"}, params);
}

// The one error text that both read_file and write_file give when the format is none of the three.
std::string invalid_format(const std::string& format) {
    return "Invalid format: '" + format + "'. Must be 'text', 'base64' or 'bytes'";
}

// "text" when absent; any other value must be a text.
Result<std::string> format_param(const Json& params) {
    // A present but empty string passes here; read_file and write_file then refuse it as an
    // invalid format.
    auto it = params.find("format");
    if (it == params.end()) return std::string("text");
    if (!it->is_string()) return fail("format must be a string");
    return it->get<std::string>();
}

// Each element gives one byte: a non-negative integer its lowest 8 bits, anything else 0.
std::string bytes_of(const Json& array) {
    std::string out;
    // One byte per element, so the output is exactly as long as the array.
    out.reserve(array.size());
    for (const auto& v : array) {
        std::uint64_t b = 0;
        if (v.is_number_unsigned()) b = v.get<std::uint64_t>();
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) b = static_cast<std::uint64_t>(v.get<std::int64_t>());
        // Masking keeps only the low byte: 300 (0x12C) becomes 44 (0x2C) and 255 stays 255, while
        // a negative value such as -1 leaves b at 0.
        out += static_cast<char>(b & 0xFF);
    }
    return out;
}

// The destination's missing parent, with every missing ancestor.
Status make_destination_parent(const std::string& dst) {
    // The destination text is checked before any directory is made, so a refused path creates
    // nothing.
    TRY(thelib::os_path::check(dst));
    auto parent = file_path::parent_of(dst);
    // A missing or empty parent, or one that already exists, needs nothing made; make_parent_dirs
    // is reached only when the parent is missing.
    if (!parent || parent->empty() || file_stat::exists(*parent)) return {};
    return file_path::make_parent_dirs(dst);
}

// Source and destination looked up, the destination's parent made.
Result<std::pair<std::string, std::string>> source_and_destination(const Json& params) {
    std::string src = TRY(input_path(params));
    std::string dst = TRY(output_path(params));
    // Both paths are looked up before any directory is made, so a missing key fails with no change
    // on disk.
    TRY(make_destination_parent(dst));
    return std::pair{std::move(src), std::move(dst)};
}

// The shared reply of write, copy and rename: content true and the destination listed as an output
// path.
CommandResult written(const std::string& path) {
    CommandResult result;
    result.content = true;
    result.add_output_path(path);
    return result;
}

}  // namespace

Result<CommandResult> read_file(const Json& params) {
    const std::string path = TRY(input_path(params));
    // The file is checked before the format, so a missing file reports "File not found" even when
    // the format is also bad.
    if (!file_stat::is_file(path)) return fail("File not found: '" + path + "'");
    const std::string format = TRY(format_param(params));
    // The format is checked before reading, so an unknown format never reads the file.
    if (format != "text" && format != "base64" && format != "bytes") return fail(invalid_format(format));

    // The whole file is read into memory before it is converted.
    std::string data = TRY(file_io::read_file(path));
    CommandResult result;
    if (format == "text") {
        // Text that is not valid UTF-8 fails the whole read; nothing is returned in part or with
        // bytes replaced.
        if (!thelib::utf8::is_valid(data)) return fail("stream did not contain valid UTF-8");
        result.content = std::move(data);
    } else if (format == "base64") {
        result.content = thelib::base64::encode(data);
    } else {
        Json bytes = Json::array();
        // Iterating as unsigned char makes bytes of 0x80 and above come out as 128 to 255 rather
        // than as negative numbers.
        for (unsigned char c : data) bytes.push_back(c);
        result.content = std::move(bytes);
    }
    return result;
}

Result<CommandResult> write_file(const Json& params) {
    const std::string path = TRY(output_path(params));
    const std::string format = TRY(format_param(params));
    auto content = params.find("content");
    if (content == params.end()) return fail("content is required");
    TRY(thelib::os_path::check(path));
    TRY(file_path::make_parent_dirs(path));

    std::string data;
    if (format == "text" || format == "base64") {
        if (!content->is_string()) return fail("content must be a string");
        if (format == "text") data = content->get<std::string>();
        else data = TRY(thelib::base64::decode(content->get_ref<const std::string&>()));
    } else if (format == "bytes") {
        if (!content->is_array()) return fail("content must be an array");
        data = bytes_of(*content);
    } else {
        return fail(invalid_format(format));
    }
    // Only the decoded bytes are written, whatever the format.
    TRY(file_io::replace_file(path, data));
    return written(path);
}

Result<CommandResult> copy_file(const Json& params) {
    const auto [src, dst] = TRY(source_and_destination(params));
    TRY(file_io::copy_file(src, dst));
    return written(dst);
}

Result<CommandResult> rename_file(const Json& params) {
    const auto [src, dst] = TRY(source_and_destination(params));
    TRY(file_io::move_file(src, dst));
    return written(dst);
}

Result<CommandResult> get_file_name(const Json& params) {
    const std::string path = TRY(input_path(params));
    auto name = file_path::file_name_of(path);
    if (!name) return fail("Invalid file name");
    CommandResult result;
    result.content = std::move(*name);
    return result;
}

Result<CommandResult> get_file_extension(const Json& params) {
    const std::string path = TRY(input_path(params));
    CommandResult result;
    // Unlike get_file_name, nothing can fail once the path is found: the ext part that
    // split_file_path gives is returned as it is.
    result.content = file_path::split_file_path(path).ext;
    return result;
}

namespace {

// "file.rename" and "path.rename" both run rename_file.
const registry::Group kActions("file_cmd", {
    {"file.copy", copy_file},
    {"file.get_extension", get_file_extension},
    {"file.get_name", get_file_name},
    {"file.read", read_file},
    {"file.rename", rename_file},
    {"file.write", write_file},
    {"path.rename", rename_file},
});

}  // namespace

}  // namespace project::commands::file_cmd
