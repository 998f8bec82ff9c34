#include "thelib/image/png_opt/optimize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>

#include "thelib/base/os_error.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/png_opt/filter.h"
#include "thelib/image/png_opt/read.h"
#include "thelib/image/png_opt/reduce.h"
#include "thelib/image/png_opt/workers.h"
#include "thelib/image/png_opt/write.h"

namespace project::thelib::png_opt {

namespace {

constexpr int kFinalLevel = 11;
constexpr int kDeepLevel = 12;
constexpr int kRankingLevel = 9;
// Below this much filtered data more candidates get the slow levels; below
// this size a palette image is weighed against the direct colours.
constexpr std::size_t kSmallImage = 256u << 10;
// The colour-type byte of IHDR in a file.
constexpr std::size_t kColorTypeAt = 25;

struct Trial {
    std::size_t candidate = 0;
    int level = 0;
    Result<std::string> compressed = fail("");
};

// The smallest of the trials; the first failure if any failed.
Result<std::string> smallest(std::vector<Trial>& trials) {
    Trial* best = nullptr;
    for (auto& t : trials) {
        if (!t.compressed) return fail(t.compressed.error());
        if (!best || t.compressed->size() < best->compressed->size()) best = &t;
    }
    return std::move(best->compressed);
}

// Rows in bands of this many, every kSampleEvery-th band, rank the
// strategies of images above kSampled bytes.
constexpr std::size_t kSampleBand = 32, kSampleEvery = 4, kSampled = 8u << 20;
// The slow level's pieces on data that compresses well. Each starts without
// what the one before it saw, which costs noisy data (above kNoisy compressed
// over filtered size) too much: that is compressed in one piece.
constexpr std::size_t kPieces = 4;
// Data too short for such pieces is tried whole at the final level too, and
// at the deepest in pieces of at least this much beside it, which keeps the
// slowest trial short.
constexpr std::size_t kShortPiece = 64u << 10;
constexpr double kNoisy = 0.3;
// zlib's compressor as a trial (levels below zero) on data that is not small
// and whose best ranked size is at most kFlat of its filtered size.
constexpr int kZlib = -1, kZlibFiltered = -2;
constexpr double kFlat = 0.05;
constexpr std::size_t kZlibLimit = std::size_t{0xffffffffu};
// A second strategy gets the slow level when it ranked this close to the
// first; on small images the first kSmallFinals get the final level.
constexpr double kClose = 1.01;
constexpr std::size_t kSmallFinals = 4;
// The slow levels never shrink the ranked best below this share of it.
constexpr double kMostGain = 0.75;

std::size_t sampled_rows(std::size_t rows) {
    const std::size_t period = kSampleBand * kSampleEvery;
    return rows / period * kSampleBand + std::min(kSampleBand, rows % period);
}

std::vector<std::uint8_t> sample_rows(const std::vector<std::uint8_t>& filtered, std::size_t row, std::size_t rows) {
    std::vector<std::uint8_t> out;
    out.reserve(sampled_rows(rows) * row);
    for (std::size_t y = 0; y < rows; y += kSampleBand * kSampleEvery) {
        const std::size_t n = std::min(kSampleBand, rows - y);
        out.insert(out.end(), filtered.begin() + static_cast<std::ptrdiff_t>(y * row),
                   filtered.begin() + static_cast<std::ptrdiff_t>((y + n) * row));
    }
    return out;
}

// Every strategy filters and is ranked at a fast level on a worker of its
// own (on a sample of the rows of a very large image). A small image sends
// its best four to the final level and its best to the deepest; a larger one
// sends the best, the runner-up when it ranked close and the best of the
// first four strategies to the slow levels side by side, in pieces when the
// data is large and compresses well. The smallest wins. With `beat`, nothing
// is returned when the ranking shows that no trial can come under that size.
Result<std::optional<std::string>> best_image_data(const Encoded& image, std::size_t beat) {
    constexpr std::array<Strategy, 7> strategies{Strategy::none, Strategy::sub,     Strategy::entropy, Strategy::bigrams,
                                                 Strategy::up,   Strategy::average, Strategy::paeth};
    constexpr std::size_t kFirst = 4;
    const std::size_t row = image.stride + 1, total = row * image.header.height;
    const bool small = total <= kSmallImage, sampled = total > kSampled;
    std::vector<std::vector<std::uint8_t>> filtered(strategies.size());
    std::vector<Trial> trials(strategies.size());
    run_all(strategies.size(), [&](std::size_t i) {
        filtered[i] = filter_rows(image, strategies[i]);
        trials[i] = {i, kRankingLevel};
        trials[i].compressed = sampled ? compress(sample_rows(filtered[i], row, image.header.height), kRankingLevel)
                                       : compress(filtered[i], kRankingLevel);
    });
    for (auto& t : trials)
        if (!t.compressed) return fail(t.compressed.error());
    // Strategies that chose the same filters (a single row, a flat image) need one trial.
    for (std::size_t i = trials.size(); i-- > 1;)
        if (std::any_of(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const auto& f) { return f == filtered[i]; }))
            trials.erase(trials.begin() + static_cast<std::ptrdiff_t>(i));
    std::vector<std::size_t> order(trials.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto size_of = [&](std::size_t k) { return trials[k].compressed->size(); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return size_of(a) < size_of(b); });
    if (!sampled && static_cast<double>(size_of(order[0])) * kMostGain >= static_cast<double>(beat))
        return std::optional<std::string>();
    std::vector<std::size_t> finals{trials[order[0]].candidate};
    for (std::size_t k = 1; k < order.size() && k < (small ? kSmallFinals : 2); ++k)
        if (small || static_cast<double>(size_of(order[k])) <= kClose * static_cast<double>(size_of(order[0])))
            finals.push_back(trials[order[k]].candidate);
    for (std::size_t k : order)
        if (trials[k].candidate < kFirst) {
            if (std::find(finals.begin(), finals.end(), trials[k].candidate) == finals.end())
                finals.push_back(trials[k].candidate);
            break;
        }
    const std::size_t ranked = trials.size();
    const double ratio = static_cast<double>(size_of(order[0])) /
                         static_cast<double>(sampled ? sampled_rows(image.header.height) * row : total);
    const std::size_t pieces = ratio > kNoisy ? 1 : std::min(kPieces, worker_count());
    // The deepest first: the calling thread starts on the longest trial.
    for (std::size_t c : finals)
        if (!small || c == finals.front()) trials.push_back({c, kDeepLevel});
    // Without pieces the final level is cheap enough beside the deepest, and now and then smaller.
    if (total < 2 * kMinPiece)
        for (std::size_t c : finals) trials.push_back({c, kFinalLevel});
    // Data that compresses very well is quick for zlib too, whose matching now and then wins there.
    if (!small && ratio <= kFlat && total < kZlibLimit)
        for (int level : {kZlib, kZlibFiltered}) trials.push_back({trials[order[0]].candidate, level});
    run_all(trials.size() - ranked, [&](std::size_t k) {
        Trial& t = trials[ranked + k];
        const auto& data = filtered[t.candidate];
        const std::size_t piece = t.level == kDeepLevel && total < 2 * kMinPiece ? kShortPiece : kMinPiece;
        t.compressed = t.level < 0 ? compress_zlib(data, t.level == kZlibFiltered)
                                   : compress(data, t.level, pieces, piece);
    });
    // A sampled ranking's sizes are not the image's.
    if (sampled) trials.erase(trials.begin(), trials.begin() + static_cast<std::ptrdiff_t>(ranked));
    auto best = smallest(trials);
    if (!best) return fail(best.error());
    return std::optional<std::string>(std::move(*best));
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

Result<std::string> optimize(std::string_view png, bool* repaired) {
    auto img = read_png(png);
    if (!img) return fail(img.error());
    if (repaired) *repaired = img->repaired && !img->animated;
    // Frames of an animation are stored in the image's own format; re-encoding
    // only the first would break the others, so the file is kept as it is.
    if (img->animated) return std::string(png);
    Encoded reduced = reduce(*img, true);
    auto idat = best_image_data(reduced, SIZE_MAX);
    if (!idat) return fail(idat.error());
    Result<std::string> best = assemble(*img, reduced, **idat);
    // A palette's own bytes can outweigh what it saves on small images; the
    // direct colours are compressed only while their ranking can still win.
    if (png[kColorTypeAt] != kPalette && best->at(kColorTypeAt) == kPalette && best->size() < kSmallImage) {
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
        TRY(replace_file(output, *optimised, attrs));
        return Outcome::optimised;
    }
    // Not smaller: the input's own bytes, and an input optimised onto itself is not touched.
    optimised->clear();
    optimised->shrink_to_fit();
    struct stat out {};
    if (::stat(output.c_str(), &out) == 0 && out.st_dev == attrs.st_dev && out.st_ino == attrs.st_ino)
        return Outcome::kept;
    TRY(replace_file(output, *bytes, attrs));
    return Outcome::kept;
}

}  // namespace project::thelib::png_opt
