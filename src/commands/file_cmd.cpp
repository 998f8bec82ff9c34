#include "commands/file_cmd.h"
#include "commands/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "commands/utils.h"
#include "thelib/base64.h"
#include "thelib/file_io.h"
#include "thelib/file_path.h"
#include "thelib/file_stat.h"
#include "thelib/os_error.h"
#include "thelib/platform/files.h"
#include "thelib/utf8.h"

namespace project::commands::file_cmd {

namespace {

using utils::get_string_val_from_params;
using thelib::file_io::read_all;
using thelib::file_io::write_all;
namespace file_path = thelib::file_path;
namespace file_stat = thelib::file_stat;

Result<std::string> input_path(const Json& params) {
    return get_string_val_from_params({"input_file", "input_path"}, params);
}

Result<std::string> output_path(const Json& params) {
    return get_string_val_from_params({"output_file", "output_path"}, params);
}

std::string invalid_format(const std::string& format) {
    return "Invalid format: '" + format + "'. Must be 'text', 'base64' or 'bytes'";
}

// "text" when absent; any other value must be a text.
Result<std::string> format_param(const Json& params) {
    auto it = params.find("format");
    if (it == params.end()) return std::string("text");
    if (!it->is_string()) return fail("format must be a string");
    return it->get<std::string>();
}

// Each element gives one byte: a non-negative integer its lowest 8 bits, anything else 0.
std::string bytes_of(const Json& array) {
    std::string out;
    out.reserve(array.size());
    for (const auto& v : array) {
        std::uint64_t b = 0;
        if (v.is_number_unsigned()) b = v.get<std::uint64_t>();
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) b = static_cast<std::uint64_t>(v.get<std::int64_t>());
        out += static_cast<char>(b & 0xFF);
    }
    return out;
}

// The destination's missing parent, with every missing ancestor.
Status make_destination_parent(const std::string& dst) {
    if (auto st = file_stat::usable(dst); !st) return st;
    auto parent = file_path::parent_of(dst);
    if (!parent || parent->empty() || file_stat::exists(*parent)) return {};
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
    if (ec) return fail(thelib::os_error_text(ec));
    return {};
}

// Source and destination looked up, the destination's parent made.
Result<std::pair<std::string, std::string>> source_and_destination(const Json& params) {
    auto src = input_path(params);
    if (!src) return fail(src.error());
    auto dst = output_path(params);
    if (!dst) return fail(dst.error());
    if (auto st = make_destination_parent(*dst); !st) return fail(st.error());
    return std::pair{std::move(*src), std::move(*dst)};
}

CommandResult written(const std::string& path) {
    CommandResult result;
    result.content = true;
    result.add_output_path(path);
    return result;
}

}  // namespace

Result<CommandResult> read_file(const Json& params) {
    auto path = input_path(params);
    if (!path) return fail(path.error());
    if (!file_stat::is_file(*path)) return fail("File not found: '" + *path + "'");
    auto format = format_param(params);
    if (!format) return fail(format.error());
    if (*format != "text" && *format != "base64" && *format != "bytes") return fail(invalid_format(*format));

    auto data = read_all(*path);
    if (!data) return fail(data.error());
    CommandResult result;
    if (*format == "text") {
        if (!thelib::utf8::is_valid(*data)) return fail("stream did not contain valid UTF-8");
        result.content = std::move(*data);
    } else if (*format == "base64") {
        result.content = thelib::base64::encode(*data);
    } else {
        Json bytes = Json::array();
        for (unsigned char c : *data) bytes.push_back(c);
        result.content = std::move(bytes);
    }
    return result;
}

Result<CommandResult> write_file(const Json& params) {
    auto path = output_path(params);
    if (!path) return fail(path.error());
    auto format = format_param(params);
    if (!format) return fail(format.error());
    auto content = params.find("content");
    if (content == params.end()) return fail("content is required");
    if (auto st = file_stat::usable(*path); !st) return fail(st.error());
    if (auto st = file_path::make_parent_dirs(*path); !st) return fail(st.error());

    std::string data;
    if (*format == "text" || *format == "base64") {
        if (!content->is_string()) return fail("content must be a string");
        if (*format == "text") {
            data = content->get<std::string>();
        } else {
            auto decoded = thelib::base64::decode(content->get_ref<const std::string&>());
            if (!decoded) return fail(decoded.error());
            data = std::move(*decoded);
        }
    } else if (*format == "bytes") {
        if (!content->is_array()) return fail("content must be an array");
        data = bytes_of(*content);
    } else {
        return fail(invalid_format(*format));
    }
    if (auto st = write_all(*path, data); !st) return fail(st.error());
    return written(*path);
}

Result<CommandResult> copy_file(const Json& params) {
    auto ends = source_and_destination(params);
    if (!ends) return fail(ends.error());
    const auto& [src, dst] = *ends;
    if (auto st = thelib::platform::copy_file(src, dst); !st) return fail(st.error());
    return written(dst);
}

Result<CommandResult> rename_file(const Json& params) {
    auto ends = source_and_destination(params);
    if (!ends) return fail(ends.error());
    const auto& [src, dst] = *ends;
    if (auto st = file_stat::usable(src); !st) return fail(st.error());
    if (::rename(src.c_str(), dst.c_str()) == 0) return written(dst);
    // Across volumes: copy, then delete the source only once the copy is whole.
    if (auto st = thelib::platform::copy_file(src, dst); !st) return fail(st.error());
    if (::unlink(src.c_str()) != 0) return fail(thelib::last_os_error());
    return written(dst);
}

Result<CommandResult> get_file_name(const Json& params) {
    auto path = input_path(params);
    if (!path) return fail(path.error());
    auto name = file_path::file_name_of(*path);
    if (!name) return fail("Invalid file name");
    CommandResult result;
    result.content = std::move(*name);
    return result;
}

Result<CommandResult> get_file_extension(const Json& params) {
    auto path = input_path(params);
    if (!path) return fail(path.error());
    CommandResult result;
    result.content = file_path::split_file_path(*path).ext;
    return result;
}

namespace {

const registry::Group kActions("file_cmd", {
    {"file.binary.join", join_files_in_bytes},
    {"file.binary.split", split_file_in_bytes},
    {"file.copy", copy_file},
    {"file.count_files", count_files},
    {"file.get_extension", get_file_extension},
    {"file.get_name", get_file_name},
    {"file.read", read_file},
    {"file.rename", rename_file},
    {"file.write", write_file},
    {"files.clear", clear_files},
    {"path.rename", rename_file},
});

}  // namespace

}  // namespace project::commands::file_cmd
