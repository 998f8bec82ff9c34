#include "thelib/image/png_opt/optimize.h"

#include <algorithm>
#include <array>
#include <future>
#include <sys/stat.h>

#include "thelib/base/os_error.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/png_opt/filter.h"
#include "thelib/image/png_opt/read.h"
#include "thelib/image/png_opt/reduce.h"
#include "thelib/image/png_opt/write.h"

namespace project::thelib::png_opt {

namespace {

constexpr int kFinalLevel = 11;
constexpr int kRankingLevel = 4;
// Below this much filtered data every candidate gets the final compression.
constexpr std::size_t kSmallImage = 256u << 10;
// The colour-type byte of IHDR in a file.
constexpr std::size_t kColorTypeAt = 25;

struct Candidate {
    std::vector<std::uint8_t> filtered;
    Result<std::string> compressed = fail("");
};

// Each strategy filters and compresses on its own thread; the smallest wins.
Result<std::string> best_image_data(const Encoded& image) {
    constexpr std::array<Strategy, 4> strategies{Strategy::none, Strategy::sub, Strategy::entropy, Strategy::bigrams};
    const bool small = (image.stride + 1) * image.header.height <= kSmallImage;
    const int level = small ? kFinalLevel : kRankingLevel;
    std::array<std::future<Candidate>, strategies.size()> running;
    for (std::size_t i = 0; i < strategies.size(); ++i) {
        running[i] = std::async(std::launch::async, [&image, s = strategies[i], level] {
            Candidate c;
            c.filtered = filter_rows(image, s);
            c.compressed = compress(c.filtered, level);
            return c;
        });
    }
    std::array<Candidate, strategies.size()> done;
    for (std::size_t i = 0; i < strategies.size(); ++i) done[i] = running[i].get();
    std::size_t best = done.size();
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (!done[i].compressed) return fail(done[i].compressed.error());
        if (best == done.size() || done[i].compressed->size() < done[best].compressed->size()) best = i;
    }
    if (small) return std::move(*done[best].compressed);
    for (std::size_t i = 0; i < done.size(); ++i)
        if (i != best) done[i] = {};
    return compress(done[best].filtered, kFinalLevel);
}

// Replaces `path` whole through the toolkit's atomic file, with the mode and times of `like`.
Status replace_file(const std::string& path, std::string_view data, const struct stat& like) {
    auto file = TRY(file_io::AtomicFile::create(path));
    TRY(file.write(data));
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    if (::fchmod(file.fd(), like.st_mode & 07777) != 0 || ::futimens(file.fd(), times) != 0)
        return fail(last_os_error());
    return file.commit();
}

}  // namespace

Result<std::string> optimize(std::string_view png) {
    auto img = read_png(png);
    if (!img) return fail(img.error());
    // Frames of an animation are stored in the image's own format; re-encoding
    // only the first would break the others, so the file is kept as it is.
    if (img->animated) return std::string(png);
    auto encode = [&](bool palette) -> Result<std::string> {
        Encoded image = reduce(*img, palette);
        auto idat = best_image_data(image);
        if (!idat) return fail(idat.error());
        return assemble(*img, image, *idat);
    };
    auto best = encode(true);
    if (!best) return best;
    // A palette's own bytes can outweigh what it saves on small images.
    if (png[kColorTypeAt] != kPalette && best->at(kColorTypeAt) == kPalette && best->size() < kSmallImage) {
        auto direct = encode(false);
        if (direct && direct->size() < best->size()) best = std::move(direct);
    }
    return best;
}

Status optimize_file(const std::string& input, const std::string& output) {
    // The times before reading, which may move the access time.
    struct stat attrs {};
    if (::stat(input.c_str(), &attrs) != 0) return fail(last_os_error());
    auto bytes = file_io::read_file(input);
    if (!bytes) return fail(bytes.error());
    auto optimised = optimize(*bytes);
    if (!optimised) return fail(optimised.error());
    bytes->clear();
    bytes->shrink_to_fit();
    return replace_file(output, *optimised, attrs);
}

}  // namespace project::thelib::png_opt
