#include "thelib/image/png_opt/optimize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>

#include "thelib/base/os_error.h"
#include "thelib/base/parallel.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/png_opt/filter.h"
#include "thelib/image/png_opt/read.h"
#include "thelib/image/png_opt/reduce.h"
#include "thelib/image/png_opt/write.h"

namespace project::thelib::png_opt {

namespace {

constexpr int kFinalLevel = 11;
// Candidates are weighed by their size at a fast level, band by band, so
// that no candidate is held whole. Level 7 costs about what level 3 does
// and ranks the candidates as the final level does where level 3 does not
// (smooth images that compress best unfiltered).
constexpr int kEvaluationLevel = 7;
constexpr std::size_t kBand = 1u << 20;
// The final level runs on pieces of this much filtered data side by side.
// The pieces follow from the image alone, so the output does not depend on
// the machine.
constexpr std::size_t kPiece = 4u << 20;
// Below this size a palette image is weighed against the direct colours.
constexpr std::size_t kSmallImage = 256u << 10;
// The colour-type byte of IHDR in a file.
constexpr std::size_t kColorTypeAt = 25;
// The final level never shrinks the weighed best below this share of it.
constexpr double kMostGain = 0.75;

constexpr std::array<Strategy, 4> kStrategies{Strategy::none, Strategy::sub, Strategy::entropy, Strategy::bigrams};

// Rows [y0, y1) filtered by `strategy` into `out`.
void filter_band(const Encoded& image, Strategy strategy, std::size_t y0, std::size_t y1,
                 std::vector<std::uint8_t>& out) {
    out.resize((image.stride + 1) * (y1 - y0));
    filter_rows(image, strategy, y0, y1, out.data());
}

// The strategy whose bands compress smallest at the fast level, and that size.
Result<std::pair<Strategy, std::uint64_t>> weigh(const Encoded& image) {
    const std::size_t row = image.stride + 1, h = image.header.height, n = kStrategies.size();
    const std::size_t band_rows = std::max<std::size_t>(1, kBand / row), bands = (h + band_rows - 1) / band_rows;
    std::vector<std::uint64_t> sizes(bands * n);
    std::vector<std::string> errors(bands * n);
    parallel::run_indexed(bands * n, [&](std::size_t k) {
        const std::size_t y0 = k / n * band_rows, y1 = std::min(h, y0 + band_rows);
        std::vector<std::uint8_t> band;
        filter_band(image, kStrategies[k % n], y0, y1, band);
        auto size = compressed_size(band.data(), band.size(), kEvaluationLevel);
        if (size) sizes[k] = *size;
        else errors[k] = size.error();
    });
    for (const auto& e : errors)
        if (!e.empty()) return fail(e);
    std::size_t best = 0;
    std::uint64_t best_size = UINT64_MAX;
    for (std::size_t s = 0; s < n; ++s) {
        std::uint64_t total = 0;
        for (std::size_t b = 0; b < bands; ++b) total += sizes[b * n + s];
        if (total < best_size) best_size = total, best = s;
    }
    return std::pair{kStrategies[best], best_size};
}

// The image data filtered by the strategy that weighs least, compressed at
// the final level, in pieces when large. With `beat`, nothing is returned when
// the weighing shows that the result cannot come under that size.
Result<std::optional<std::string>> best_image_data(const Encoded& image, std::size_t beat) {
    const auto [strategy, weight] = TRY(weigh(image));
    if (static_cast<double>(weight) * kMostGain >= static_cast<double>(beat)) return std::optional<std::string>();
    const std::size_t row = image.stride + 1, h = image.header.height;
    const std::size_t pieces = std::clamp<std::size_t>(row * h / kPiece, 1, h);
    if (pieces == 1) {
        std::vector<std::uint8_t> filtered;
        filter_band(image, strategy, 0, h, filtered);
        return std::optional<std::string>(TRY(compress(filtered, kFinalLevel)));
    }
    const std::size_t piece_rows = (h + pieces - 1) / pieces;
    auto data = compress_pieces(
        (h + piece_rows - 1) / piece_rows,
        [&](std::size_t i, std::vector<std::uint8_t>& bytes) {
            filter_band(image, strategy, i * piece_rows, std::min(h, (i + 1) * piece_rows), bytes);
        },
        kFinalLevel);
    if (!data) return fail(data.error());
    return std::optional<std::string>(std::move(*data));
}

// Writes `path` whole with the mode and times of `like`, the input.
Status write_output(const std::string& path, std::string_view data, const struct stat& like) {
    auto file = TRY(file_io::Replacement::begin(path));
    TRY(file.write(data));
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    if (::fchmod(file.fd(), like.st_mode & 07777) != 0 || ::futimens(file.fd(), times) != 0)
        return fail(last_os_error());
    return file.commit();
}

}  // namespace

Result<std::string> optimize(std::string_view png, bool* repaired) {
    auto img = read_png(png);
    if (!img) return fail(img.error());
    if (repaired) *repaired = img->repaired && !img->animated;
    // Frames of an animation are stored in the image's own format; re-encoding
    // only the first would break the others, so the file is kept as it is.
    if (img->animated) return std::string(png);
    Encoded reduced = reduce(*img, true);
    // The pixels are read again only to weigh a palette against direct colours.
    const bool may_retry = png[kColorTypeAt] != kPalette && reduced.header.color_type == kPalette;
    if (!may_retry) img->canvas = {};
    auto idat = best_image_data(reduced, SIZE_MAX);
    if (!idat) return fail(idat.error());
    Result<std::string> best = assemble(*img, reduced, **idat);
    // A palette's own bytes can outweigh what it saves on small images; the
    // direct colours are compressed only while their ranking can still win.
    if (may_retry && best->size() < kSmallImage) {
        Encoded image = reduce(*img, false);
        const std::size_t frame = assemble(*img, image, "").size();
        if (frame < best->size()) {
            auto data = best_image_data(image, best->size() - frame);
            if (data && *data) {
                std::string direct = assemble(*img, image, **data);
                if (direct.size() < best->size()) best = std::move(direct);
            }
        }
    }
    return best;
}

Result<Outcome> optimize_file(const std::string& input, const std::string& output) {
    // The times before reading, which may move the access time.
    struct stat attrs {};
    if (::stat(input.c_str(), &attrs) != 0) return fail(last_os_error());
    auto bytes = file_io::read_file(input);
    if (!bytes) return fail(bytes.error());
    bool repaired = false;
    auto optimised = optimize(*bytes, &repaired);
    if (!optimised) return fail(optimised.error());
    // A damaged input stays damaged when kept: the sound file is written even when larger.
    if (optimised->size() < bytes->size() || repaired) {
        bytes->clear();
        bytes->shrink_to_fit();
        TRY(write_output(output, *optimised, attrs));
        return Outcome::optimised;
    }
    // Not smaller: the input's own bytes, and an input optimised onto itself is not touched.
    optimised->clear();
    optimised->shrink_to_fit();
    struct stat out {};
    if (::stat(output.c_str(), &out) == 0 && out.st_dev == attrs.st_dev && out.st_ino == attrs.st_ino)
        return Outcome::kept;
    TRY(write_output(output, *bytes, attrs));
    return Outcome::kept;
}

}  // namespace project::thelib::png_opt
