/*
 * Renders SVG to PNG, either from a JSON string or from a file, and optimizes a PNG file. Width
 * and height come from size_param, where 0 stands for a value that is absent or not a non-negative
 * integer; what the renderer does with 0 is up to it. The string form returns the PNG bytes with
 * the rendered size, while the file forms write the output and report its path.
 */
#include "commands/image_cmd.h"
#include "commands/registry.h"

#include <cstdint>
#include <string_view>

#include "commands/utils.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/png_opt/optimize.h"
#include "thelib/image/svg.h"
#include "thelib/text/utf8.h"

namespace project::commands::image_cmd {

namespace {

using utils::get_string_val_from_params;

constexpr const char* kKeptMessage = "Not smaller when re-encoded: the input's bytes were kept";

// Only a JSON non-negative integer counts, by its low 32 bits; anything else is 0.
std::uint32_t size_param(const Json& params, std::string_view key) {
    const Json* value = utils::find_param(params, key);
    if (!value) return 0;
    auto n = utils::non_negative_integer(*value);
    // Only the low 32 bits are kept: 4294967301 (2^32 + 5) becomes 5, while -3 or "100" gives 0.
    return n ? static_cast<std::uint32_t>(*n) : 0;
}

}  // namespace

Result<CommandResult> raw_svg_to_png(const Json& params) {
    const Json* svg = utils::find_param(params, "svg");
    // An svg value that is not a string is reported as missing too.
    if (!svg || !svg->is_string()) return fail("Missing 'svg' parameter");
    auto rendered = thelib::svg::svg_to_png(svg->get_ref<const std::string&>(), size_param(params, "width"),
                                            size_param(params, "height"));
    if (!rendered) return fail(rendered.error());
    CommandResult result;
    // The bytes go into the reply text as its array of numbers, without a JSON value each.
    result.content = {{"data", Json::binary(std::move(rendered->png))}, {"height", rendered->height}, {"width", rendered->width}};
    return result;
}

Result<CommandResult> file_svg_to_png(const Json& params) {
    // Only "input_file" and "output_file" are looked up here, unlike the file commands that also
    // accept "input_path" and "output_path".
    auto input = get_string_val_from_params({"input_file"}, params);
    if (!input) return fail(input.error());
    auto output = get_string_val_from_params({"output_file"}, params);
    if (!output) return fail(output.error());
    auto text = thelib::file_io::read_file(*input);
    if (!text) return fail(text.error());
    // The whole file is read, then refused before rendering if it is not valid UTF-8.
    if (!thelib::utf8::is_valid(*text)) return fail("stream did not contain valid UTF-8");
    auto rendered = thelib::svg::svg_to_png(*text, size_param(params, "width"), size_param(params, "height"));
    if (!rendered) return fail(rendered.error());
    const auto& png = rendered->png;
    if (auto st = thelib::file_io::replace_file(*output, {reinterpret_cast<const char*>(png.data()), png.size()}); !st)
        return fail(st.error());
    CommandResult result;
    result.add_output_path(*output);
    return result;
}

Result<CommandResult> png_optimize(const Json& params) {
    // Gives the input path and the actual output path that the optimizer writes to.
    auto paths = utils::parse_file_conversion_params(params);
    if (!paths) return fail(paths.error());
    auto outcome = thelib::png_opt::optimize_file(paths->input_file, paths->actual_output_file);
    if (!outcome) return fail(outcome.error());
    CommandResult result;
    // Still "ok"; the message tells that the input's bytes were kept.
    if (*outcome == thelib::png_opt::Outcome::kept) result.message = kKeptMessage;
    result.add_output_path(paths->actual_output_file);
    // The output path is also the content, even when the outcome is kept.
    result.content = paths->actual_output_file;
    return result;
}

namespace {

// "image.svg_to_png" takes the SVG as text and returns the bytes, while "file.svg_to_png" reads
// and writes files.
const registry::Group kActions("image_cmd", {
    {"image.svg_to_png", raw_svg_to_png},
    {"file.svg_to_png", file_svg_to_png},
    {"file.image.png_optimize", png_optimize},
});

}  // namespace

}  // namespace project::commands::image_cmd
