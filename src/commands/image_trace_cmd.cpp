/*
 * Implements two file actions registered under the "image_trace_cmd" group: tracing a raster file
 * into an SVG file, and cutting the background out of an image into a PNG file. Both read the
 * shared file-conversion parameters and decode the input. They then do the work through thelib,
 * write the result through write_replacing and report the written path through written. Tracing
 * first fits the image to thelib::image::trace_size, and it hands its pixel buffers back through
 * give_bytes once it is done with them.
 */
#include "commands/image_trace_cmd.h"

#include <string_view>

#include <fmt/format.h>

#include "commands/registry.h"
#include "commands/utils.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/image/image.h"
#include "thelib/image/png_read.h"
#include "thelib/image/png_write.h"
#include "thelib/image/trace.h"
#include "thelib/image/trace_buffers.h"
#include "thelib/ml/image_rmbg.h"
#include "thelib/text/utf8.h"

namespace project::commands::image_trace_cmd {

namespace {

// The folders of the file a link names are made too.
Status write_replacing(const std::string& path, std::string_view data) {
    // The data is written first and commit is reached only after a full write. A failure from
    // begin, write or commit is returned as it stands.
    auto file = thelib::file_io::Replacement::begin(path, {.make_parents = true});
    if (!file) return fail(file.error());
    if (auto written = file->write(data); !written) return written;
    return file->commit();
}

// Builds the reply for a written file. The path is converted to UTF-8 lossily, and that text is
// used both as the listed output path and as the content.
CommandResult written(const std::string& path) {
    CommandResult result;
    const std::string text = thelib::utf8::lossy(path);
    result.add_output_path(text);
    result.content = text;
    return result;
}

}  // namespace

Result<CommandResult> file_image_to_svg(const Json& params) {
    auto p = utils::parse_file_conversion_params(params);
    if (!p) return fail(p.error());
    // When the source and target extensions are equal, the reply has status "ignored" rather than
    // an error, and no file is read or written.
    if (p->src_ext == p->target_ext) {
        CommandResult ignored;
        ignored.status = "ignored";
        ignored.message = "Source and target format are the same";
        return ignored;
    }
    const Json* colour = utils::find_param(params, "color_colorful");
    // Colour is on only when the value is JSON true. A missing key, a value that is not a boolean,
    // or false all give a single-colour trace.
    const bool colourful = colour && colour->is_boolean() && colour->get<bool>();

    auto file = thelib::image::read_image_file(p->input_file);
    if (!file) return fail(file.error());
    // A plain PNG is shrunk while it is decoded; any other file, or any doubt
    // about it, takes the loader and then the shrink. Both refuse a declared
    // size beyond the bound or the data before any pixel buffer.
    std::optional<thelib::image::Image> quick;
    if (file->ext == "png")
        quick = TRY(thelib::image::read_plain_png_fitted(file->bytes, thelib::image::trace_size, !colourful));
    Result<thelib::image::Image> img = quick ? Result<thelib::image::Image>(std::move(*quick))
                                             : thelib::image::decode_image(*file);
    // The raw file bytes are dropped once decoding is done, so they are not held next to the
    // pixels during the trace.
    file->bytes = {};
    if (!img) return fail(img.error());
    const thelib::image::Size size = thelib::image::trace_size({img->width, img->height});
    // The pixel buffers go back for the next trace.
    if (!quick && (size.width != img->width || size.height != img->height)) {
        auto shrunk = thelib::image::resize_lanczos3(*img, size.width, size.height);
        thelib::image::give_bytes(std::move(img->rgba));
        *img = std::move(shrunk);
    }

    auto svg = thelib::trace::trace_to_svg(*img, colourful);
    // The buffers are returned before the trace result is checked, so they go back on a failed
    // trace too.
    thelib::image::give_bytes(std::move(img->rgba));
    if (!svg) return fail(fmt::format("Failed to convert image to svg: {}", svg.error()));
    if (auto w = write_replacing(p->actual_output_file, *svg); !w) return fail(w.error());
    return written(p->actual_output_file);
}

Result<CommandResult> remove_background(const Json& params) {
    auto p = utils::parse_file_conversion_params(params);
    if (!p) return fail(p.error());
    auto img = thelib::image::load_image(p->input_file);
    if (!img) return fail(img.error());
    auto cut = thelib::image_rmbg::remove_background(*img);
    if (!cut) return fail(cut.error());

    // The output keeps the requested folder and stem but always takes the .png extension. For
    // example, "/out/photo.jpg" becomes "/out/photo.png".
    const auto split = thelib::file_path::split_file_path(p->actual_output_file);
    const std::string out = thelib::file_path::join(split.dir, split.stem + ".png");
    auto png = thelib::png_write::encode({.width = cut->width, .height = cut->height, .data = cut->rgba.data()});
    if (!png) return fail(png.error());
    if (auto w = write_replacing(out, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())); !w) return fail(w.error());
    return written(out);
}

namespace {

// This static object adds both actions to the registry table before main runs.
const registry::Group kActions("image_trace_cmd", {
    {"file.image_to_svg", file_image_to_svg},
    {"file.image.remove_background", remove_background},
});

}  // namespace

}  // namespace project::commands::image_trace_cmd
