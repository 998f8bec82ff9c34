/*
 * Tests the file.exif.get command and the exif reader behind it: read_tags for raw tag values and
 * iso_date_time for date conversion. with_exif uses Exiv2 to write tags into a copy of a fixture
 * image, and each case compares the router's reply text with an expected ok or error text. The
 * cases cover each container format, the parameter and tag-name rules, and non-image, truncated or
 * concurrently rewritten files. They also cover memory use on a very large file and a fifo given
 * as the path.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "support/command_check.h"
#include "support/fifo_guard.h"
#include "support/rewriter.h"
#include "support/test_env.h"
#include "thelib/image/exif.h"

namespace {

using testsupport::Json;
using testsupport::error_text;
using testsupport::ok_text;
using testsupport::route_text;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QUILLMARSH_SOURCE_DIR) / "tests" / "fixtures" / "exif";

// A copy of plain.<ext> with the EXIF tags written into it.
std::string with_exif(const testsupport::TempDir& dir, const std::string& ext,
                      const std::vector<std::pair<std::string, std::string>>& tags) {
    // Each extension always maps to the same name photo.<ext>, so a second call with the same
    // extension in one directory replaces the first call's file.
    const fs::path out = dir / ("photo." + ext);
    fs::copy_file(kFixtures / ("plain." + ext), out, fs::copy_options::overwrite_existing);
    auto image = Exiv2::ImageFactory::open(out.string());
    image->readMetadata();
    Exiv2::ExifData& data = image->exifData();
    for (const auto& [key, value] : tags) data[key] = value;
    image->writeMetadata();
    return out.string();
}

Json params(const std::string& path, const Json& tags) { return Json{{"input_file", path}, {"tags", tags}}; }

TEST(ExifTags, DateTimeOriginalFromEachContainer) {
    testsupport::TempDir dir;
    for (const std::string ext : {"jpg", "tif", "png", "webp"}) {
        const std::string path = with_exif(dir, ext, {{"Exif.Photo.DateTimeOriginal", "2023:12:24 18:30:05"}});
        // Asking for the same tag twice yields a single key. The stored colons in the date become
        // dashes.
        EXPECT_EQ(route_text("file.exif.get", params(path, {"DateTimeOriginal", "DateTimeOriginal"})),
                  ok_text({{"DateTimeOriginal", "2023-12-24 18:30:05"}}))
            << ext;
    }
}

TEST(ExifTags, TheDateSplitsCleanly) {
    testsupport::TempDir dir;
    const std::string path = with_exif(dir, "jpg", {{"Exif.Photo.DateTimeOriginal", "2024:03:05 14:07:09"}});
    auto got = project::commands::command_router::route("file.exif.get", params(path, {"DateTimeOriginal"}));
    ASSERT_TRUE(got.has_value()) << got.error();
    const std::string text = got->content["DateTimeOriginal"];
    EXPECT_EQ(text, "2024-03-05 14:07:09");
    // The converted text feeds the split command, whose parts keep their zero padding, such as
    // "05" for the day and "09" for the second.
    auto split = project::commands::command_router::route("text.datetime.split", Json{{"datetime", text}});
    ASSERT_TRUE(split.has_value()) << split.error();
    EXPECT_EQ(split->content["{day}"], "05");
    EXPECT_EQ(split->content["{second}"], "09");
}

TEST(ExifTags, RulesForNamesAndFiles) {
    testsupport::TempDir dir;
    const std::string dated = with_exif(dir, "jpg", {{"Exif.Photo.DateTimeOriginal", "2023:12:24 18:30:05"}});
    const std::string undated = with_exif(dir, "tif", {{"Exif.Image.Make", "Maker"}});
    const std::string odd = with_exif(dir, "png", {{"Exif.Photo.DateTimeOriginal", "sometime"}});
    const std::string plain_png = (kFixtures / "plain.png").string();
    auto reader_error = [](const std::string& path) {
        auto r = project::thelib::exif::read_tags(path, {});
        return r ? std::string() : r.error();
    };
    // Tag names are case-sensitive, and one unsupported name fails the whole request. Tags given
    // as a string count as missing. "file" is accepted in place of input_file, but "input_path" is
    // not. A date value that isn't in date form is passed through unchanged, as "sometime" shows.
    const std::vector<std::tuple<Json, std::string>> cases = {
        {params(dated, Json::array()), ok_text(Json::object())},
        {params(dated, {"Make"}), error_text("Tag Make not supported")},
        {params(dated, {"datetimeoriginal"}), error_text("Tag datetimeoriginal not supported")},
        {params(dated, {1}), error_text("Invalid tag name")},
        {params(dated, {"DateTimeOriginal", "Make"}), error_text("Tag Make not supported")},
        {params(dated, "DateTimeOriginal"), error_text("Missing tags parameter")},
        {Json{{"input_file", dated}}, error_text("Missing tags parameter")},
        {Json{{"file", dated}, {"tags", {"DateTimeOriginal"}}}, ok_text({{"DateTimeOriginal", "2023-12-24 18:30:05"}})},
        {Json{{"input_path", dated}, {"tags", {"DateTimeOriginal"}}}, error_text("Missing parameter: input_file")},
        {params(undated, {"DateTimeOriginal"}), error_text("No DateTimeOriginal field found")},
        {params(odd, {"DateTimeOriginal"}), ok_text({{"DateTimeOriginal", "sometime"}})},
        // The file is read before the names are looked at.
        {params(plain_png, {"Make"}), error_text(reader_error(plain_png))},
        {params((dir / "none.jpg").string(), {"DateTimeOriginal"}), error_text("No such file or directory (os error 2)")},
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(route_text("file.exif.get", p), expected) << p.dump();
    // The expected text for the plain PNG is computed from the reader itself, and here it is
    // pinned separately.
    EXPECT_EQ(reader_error(plain_png), "No EXIF data found in the file");
}

TEST(ExifTags, OtherContentIsAReaderErrorNotACrash) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "text.jpg", "plain text, not an image");
    std::string truncated = testsupport::read_file(kFixtures / "plain.jpg");
    truncated.resize(truncated.size() / 3);
    testsupport::write_file(dir / "cut.jpg", truncated);
    // Captures standard error so the check at the end can require it to stay empty.
    testing::internal::CaptureStderr();
    for (const char* name : {"text.jpg", "cut.jpg"}) {
        const std::string out = route_text("file.exif.get", params((dir / name).string(), {"DateTimeOriginal"}));
        EXPECT_TRUE(out.starts_with("error: ")) << name << ": " << out;
    }
    // A directory given as the input file must also produce an error reply.
    const std::string out = route_text("file.exif.get", params(dir.str(), {"DateTimeOriginal"}));
    EXPECT_TRUE(out.starts_with("error: ")) << out;
    // The library's own warnings stay out of standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Another process cutting and rewriting the file meanwhile gives the tags or
// an error, never a fault.
TEST(ExifTags, AFileRewrittenWhileReadGivesTagsOrErrors) {
    testsupport::TempDir dir;
    const std::string path = with_exif(dir, "jpg", {{"Exif.Photo.DateTimeOriginal", "2023:12:24 18:30:05"}});
    const std::string whole = testsupport::read_file(path);
    int found = 0, failed = 0;
    {
        // Odd rounds write the whole file back, and even rounds cut it short to whole/(2 + round %
        // 7) bytes; round 4, for example, leaves a sixth of the file.
        testsupport::Rewriter rewriter(path, whole, [&](std::size_t round) {
            return round % 2 ? whole.size() : whole.size() / (2 + round % 7);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            // read_tags takes full Exiv2 key names and returns the raw stored value with its
            // colons, not the converted form.
            auto tags = project::thelib::exif::read_tags(path, {"Exif.Photo.DateTimeOriginal"});
            (tags ? found : failed) += 1;
            // What was read is the file's: never a value from bytes it no longer holds.
            if (tags) {
                EXPECT_EQ(*tags, (std::map<std::string, std::string>{{"Exif.Photo.DateTimeOriginal", "2023:12:24 18:30:05"}}));
            }
        }
    }
    // The block above ends the Rewriter before this check; the check only requires that at least
    // one read happened in the 300 ms.
    EXPECT_GT(found + failed, 0);
}

// ru_maxrss is a high-water mark in kilobytes on Linux, so the difference between two readings
// measures only growth past the earlier peak.
long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The reader asks for the bytes it parses and no more: a JPEG followed by
// 2 GiB of holes is answered without its size in memory.
TEST(ExifTags, ALargeFileIsReadInSmallPieces) {
    testsupport::TempDir dir;
    const std::string path = with_exif(dir, "jpg", {{"Exif.Photo.DateTimeOriginal", "2023:12:24 18:30:05"}});
    // Extends the file to 2 GiB (2 << 30 bytes) after the JPEG data without writing the extra
    // bytes.
    fs::resize_file(path, std::uintmax_t{2} << 30);
    const long before = peak_kib();
    EXPECT_EQ(route_text("file.exif.get", params(path, {"DateTimeOriginal"})),
              ok_text({{"DateTimeOriginal", "2023-12-24 18:30:05"}}));
    // 64 * 1024 KiB is 64 MiB, far below the file's size.
    EXPECT_LT(peak_kib() - before, 64 * 1024);
}

TEST(ExifTags, IsoDateTime) {
    using project::thelib::exif::iso_date_time;
    EXPECT_EQ(iso_date_time("2023:12:24 18:30:05"), "2023-12-24 18:30:05");
    // A trailing NUL after the 19 characters is tolerated. The bad inputs include an empty string,
    // a date alone, dashes in place of colons, blanks in place of digits, and a blank in a digit's
    // place.
    EXPECT_EQ(iso_date_time(std::string("2023:12:24 18:30:05\0", 20)), "2023-12-24 18:30:05");
    for (const char* bad : {"", "2023:12:24", "2023-12-24 18:30:05", "    :  :     :  :  ", "2023:12:24 18:30:5 "})
        EXPECT_FALSE(iso_date_time(bad).has_value()) << bad;
}

TEST(ExifTags, AFifoIsRefusedWithoutBlocking) {
    testsupport::TempDir dir;
    const std::string fifo = (dir / "photo.jpg").string();
    testsupport::make_fifo(fifo);
    // The request runs through without_blocking with the fifo's path, and the reply must refuse
    // the fifo as not a regular file.
    const std::string out = testsupport::without_blocking(
        [&] { return route_text("file.exif.get", params(fifo, {"DateTimeOriginal"})); }, {fifo});
    EXPECT_EQ(out, error_text("Not a regular file: " + fifo));
}

}  // namespace
