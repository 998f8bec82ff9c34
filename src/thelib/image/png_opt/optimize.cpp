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
// Below this much filtered data every candidate gets the final compression;
// below this size a palette image is weighed against the direct colours.
constexpr std::size_t kSmallImage = 256u << 10;
// The colour-type byte of IHDR in a file.
constexpr std::size_t kColorTypeAt = 25;

struct Candidate {
    std::vector<std::uint8_t> filtered;
    Result<std::string> compressed = fail("");
};

template <std::size_t N, class Fn>
auto on_threads(const std::array<std::size_t, N>& items, std::size_t count, Fn fn) {
    std::array<std::future<decltype(fn(std::size_t{0}))>, N> running;
    for (std::size_t i = 0; i < count; ++i) running[i] = std::async(std::launch::async, fn, items[i]);
    std::array<decltype(fn(std::size_t{0})), N> done;
    for (std::size_t i = 0; i < count; ++i) done[i] = running[i].get();
    return done;
}

// Each strategy filters and compresses on its own thread. Small images get
// the final compression at once; large ones are ranked at a fast level, and
// the best two, with the best of the first four strategies, get the final
// compression side by side. The smallest wins.
Result<std::string> best_image_data(const Encoded& image) {
    constexpr std::array<Strategy, 6> strategies{Strategy::none,    Strategy::sub, Strategy::entropy,
                                                 Strategy::bigrams, Strategy::up,  Strategy::paeth};
    constexpr std::size_t kFirst = 4;
    const bool small = (image.stride + 1) * image.header.height <= kSmallImage;
    const int level = small ? kFinalLevel : kRankingLevel;
    std::array<std::size_t, strategies.size()> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    auto done = on_threads(all, all.size(), [&image, &strategies, level](std::size_t i) {
        Candidate c;
        c.filtered = filter_rows(image, strategies[i]);
        c.compressed = compress(c.filtered, level);
        return c;
    });
    for (auto& c : done)
        if (!c.compressed) return fail(c.compressed.error());
    auto smaller = [&](std::size_t a, std::size_t b) { return done[a].compressed->size() < done[b].compressed->size(); };
    std::array<std::size_t, strategies.size()> order = all;
    std::stable_sort(order.begin(), order.end(), smaller);
    if (small) return std::move(*done[order[0]].compressed);

    std::array<std::size_t, 3> finals{order[0], order[1], 0};
    std::size_t count = 2;
    const std::size_t first_best = *std::min_element(all.begin(), all.begin() + kFirst, smaller);
    if (first_best != finals[0] && first_best != finals[1]) finals[count++] = first_best;
    for (std::size_t i = 0; i < done.size(); ++i)
        if (std::find(finals.begin(), finals.begin() + count, i) == finals.begin() + count) done[i] = {};
    auto final = on_threads(finals, count, [&done](std::size_t i) { return compress(done[i].filtered, kFinalLevel); });
    std::size_t best = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!final[k]) return fail(final[k].error());
        if (final[k]->size() < final[best]->size()) best = k;
    }
    return std::move(*final[best]);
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

Result<Outcome> optimize_file(const std::string& input, const std::string& output) {
    // The times before reading, which may move the access time.
    struct stat attrs {};
    if (::stat(input.c_str(), &attrs) != 0) return fail(last_os_error());
    auto bytes = file_io::read_file(input);
    if (!bytes) return fail(bytes.error());
    auto optimised = optimize(*bytes);
    if (!optimised) return fail(optimised.error());
    if (optimised->size() < bytes->size()) {
        bytes->clear();
        bytes->shrink_to_fit();
        TRY(replace_file(output, *optimised, attrs));
        return Outcome::optimised;
    }
    // Never larger: the input's own bytes, and an input optimised onto itself is not touched.
    optimised->clear();
    optimised->shrink_to_fit();
    struct stat out {};
    if (::stat(output.c_str(), &out) == 0 && out.st_dev == attrs.st_dev && out.st_ino == attrs.st_ino)
        return Outcome::kept;
    TRY(replace_file(output, *bytes, attrs));
    return Outcome::kept;
}

}  // namespace project::thelib::png_opt
