/*
 * Drives the file.binary.split and file.binary.join commands through the command router and checks
 * the part files they leave on disk. Split cuts an input into parts named after the input plus a
 * numeric suffix, placed in an output folder. Join starts from the .001 part and appends
 * consecutive parts into the name without that suffix. BinarySplit gives each test an input folder
 * and an output path that does not exist yet, and BinaryJoin writes three small parts first.
 * Besides sizes and names, the tests check error texts and that a failure leaves no parts, no
 * temporaries and no changed output.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commands/command_router.h"
#include "read_only.h"
#include "test_env.h"

namespace {

using project::commands::command_router::route;
using Json = project::thelib::json::Json;
namespace fs = std::filesystem;

// The same seed gives the same bytes, so a failing size or rejoin check reproduces; each mt19937
// output is cut to its low byte.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// SetUp makes only the input folder, so out stays absent until a split creates it, which lets
// ParameterErrors show that a refused split writes nothing.
class BinarySplit : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        in = home() / "in";
        out = home() / "out";
        fs::create_directories(in);
    }
    std::string put(const std::string& name, const std::string& data) {
        testsupport::write_file(in / name, data);
        return (in / name).string();
    }
    // fs::file_size throws for a part that is not there, so a missing part fails the test rather
    // than counting as zero.
    std::vector<std::uintmax_t> sizes(const std::vector<std::string>& paths) {
        std::vector<std::uintmax_t> s;
        for (const auto& p : paths) s.push_back(fs::file_size(p));
        return s;
    }
    fs::path in, out;
};

TEST_F(BinarySplit, DefaultChunkOfOneMebibyte) {
    auto src = put("video.mp4", random_bytes(2'500'000));
    auto r = route("file.binary.split", {{"input_file", src}, {"output_dir", out.string()}});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> expected = {(out / "video.mp4.001").string(), (out / "video.mp4.002").string(),
                                         (out / "video.mp4.003").string()};
    EXPECT_EQ(r->output_paths, expected);
    // 2,500,000 bytes at the default 1,048,576 give two full parts, and the third holds 2,500,000
    // − 2,097,152 = 402,848.
    EXPECT_EQ(sizes(r->output_paths), (std::vector<std::uintmax_t>{1'048'576, 1'048'576, 402'848}));
    EXPECT_TRUE(r->content.is_null());
    EXPECT_EQ(r->message, "");
}

struct ChunkCase {
    std::size_t file_size;
    // Held as Json so a case can pass the raw parameter, including values far beyond any memory
    // size.
    Json chunk;
    std::vector<std::uintmax_t> parts;
};

// Gives gtest a short label for a failing case instead of dumping its fields.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.file_size << " bytes by " << c.chunk.dump(); }

class ChunkSizes : public BinarySplit, public ::testing::WithParamInterface<ChunkCase> {};

// Small chunks also end where the reader's 8192-byte buffer runs out.
TEST_P(ChunkSizes, PartsRejoinByteForByte) {
    const auto& c = GetParam();
    const std::string data = random_bytes(c.file_size);
    auto src = put("data.bin", data);
    auto r = route("file.binary.split", {{"input_path", src}, {"chunk_size", c.chunk}, {"output_dir", out.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(sizes(r->output_paths), c.parts);
    // A chunk of 0 writes no parts, so there is nothing to rejoin.
    if (c.chunk == 0) return;  // nothing is cut
    std::string joined;
    for (const auto& p : r->output_paths) joined += testsupport::read_file(p);
    EXPECT_TRUE(joined == data);
}

// Trace for 3000 over 8192-byte reads: the first buffer gives 3000, 3000 and the 2192 left, and
// the second buffer gives the same. The last 3616 bytes give 3000 and 616, for 20000 in all.
// Chunks of 8192 or more are not cut at buffer ends, and an empty file gives no part.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkSizes,
    ::testing::Values(ChunkCase{20000, 3000, {3000, 3000, 2192, 3000, 3000, 2192, 3000, 616}},
                      ChunkCase{20000, 8192, {8192, 8192, 3616}},
                      ChunkCase{20000, 10000, {10000, 10000}},
                      ChunkCase{100, 4096, {100}},
                      ChunkCase{0, 1024, {}},
                      ChunkCase{5000, 0, {}},
                      // Far beyond memory: one part, no huge allocation.
                      ChunkCase{5000, Json(std::uint64_t{1} << 62), {5000}},
                      ChunkCase{5000, Json(std::numeric_limits<std::uint64_t>::max()), {5000}}));

TEST_F(BinarySplit, ParameterErrors) {
    auto src = put("a.bin", "abc");
    // Integral floats such as 4096.0, a negative number, text, null and an array all get the same
    // message.
    for (const Json& bad : {Json("10"), Json(nullptr), Json(-1), Json(1e6), Json(4096.0), Json::array()}) {
        auto r = route("file.binary.split", {{"input_file", src}, {"chunk_size", bad}, {"output_dir", out.string()}});
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_EQ(r.error(), "chunk_size must be an integer") << bad.dump();
    }
    auto r = route("file.binary.split", {{"input_file", src}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Missing parameter: output_dir");
    r = route("file.binary.split", {{"output_dir", out.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Missing parameter: input_file");
    // A folder, a missing path and a dangling link all count as not a file.
    fs::create_symlink(in / "gone", in / "dangling");
    for (const auto& p : {in.string(), (in / "missing").string(), (in / "dangling").string()}) {
        r = route("file.binary.split", {{"input_file", p}, {"output_dir", out.string()}});
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), "Not a file");
    }
    EXPECT_FALSE(fs::exists(out));
}

// Each of the 1001 parts is one byte. With no extension the name gets an empty extension plus the
// suffix, so notes becomes notes..001, and past 999 the number grows to four digits. Join from the
// first part drops the numeric suffix and keeps the trailing dot of notes.
TEST_F(BinarySplit, NamesWithoutExtensionAndPastNineHundredNinetyNine) {
    const std::string data = random_bytes(1001);
    auto src = put("notes", data);
    auto r = route("file.binary.split", {{"input_file", src}, {"chunk_size", 1}, {"output_dir", out.string()}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->output_paths.size(), 1001u);
    EXPECT_EQ(r->output_paths[0], (out / "notes..001").string());
    EXPECT_EQ(r->output_paths[999], (out / "notes..1000").string());
    EXPECT_EQ(r->output_paths[1000], (out / "notes..1001").string());

    auto j = route("file.binary.join", {{"input_file", (out / "notes..001").string()}});
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ(j->output_paths, std::vector<std::string>{(out / "notes.").string()});
    EXPECT_EQ(testsupport::read_file(out / "notes."), data);
    EXPECT_TRUE(j->content.is_null());
}

// A name whose only dot is its first character is taken whole as the stem, so the dot is doubled
// as for a file without extension.
TEST_F(BinarySplit, DotFileIsAllStem) {
    auto src = put(".bashrc", "abc");
    auto r = route("file.binary.split", {{"input_file", src}, {"output_dir", out.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_paths, std::vector<std::string>{(out / ".bashrc..001").string()});
}

// A split that runs out of space takes back the parts it wrote, whether they
// are cut straight from the file or through the reader's buffer.
TEST_F(BinarySplit, OutOfSpaceLeavesNoParts) {
    // The 3,000,000-byte source overfills the 1536k disk. With 1 MiB parts a later part fails
    // after the first fits, and with 4096 the failure comes through buffered writes. The lambda
    // returns the reply plus every name left in out, so the expected text holds only the error.
    auto src = put("video.mp4", random_bytes(3'000'000));
    fs::create_directories(out);
    for (int chunk : {1 << 20, 4096}) {
        auto left = testsupport::with_small_disk(out.string(), "1536k", [&] {
            auto r = route("file.binary.split", {{"input_file", src}, {"chunk_size", chunk}, {"output_dir", out.string()}});
            std::string text = r ? std::string("split") : r.error();
            for (const auto& e : fs::directory_iterator(out)) text += " " + e.path().filename().string();
            return text;
        });
        if (!left) GTEST_SKIP() << "no tmpfs can be mounted here";
        EXPECT_EQ(*left, "No space left on device (os error 28)") << chunk;
    }
}

// The parts hold part1; part2; part3;, so the joined text shows both the order and the count of
// parts read.
class BinaryJoin : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        d = home() / "d";
        for (int i = 1; i <= 3; ++i) testsupport::write_file(d / ("movie.mkv.00" + std::to_string(i)), "part" + std::to_string(i) + ";");
    }
    std::string first() const { return (d / "movie.mkv.001").string(); }
    fs::path d;
};

TEST_F(BinaryJoin, DefaultOutputReplacesAnExistingFile) {
    testsupport::write_file(d / "movie.mkv", "old contents that are longer");
    auto r = route("file.binary.join", {{"input_file", first()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_paths, std::vector<std::string>{(d / "movie.mkv").string()});
    EXPECT_EQ(testsupport::read_file(d / "movie.mkv"), "part1;part2;part3;");
    std::size_t entries = std::distance(fs::directory_iterator(d), fs::directory_iterator());
    EXPECT_EQ(entries, 4u);  // no temporary file left behind
}

TEST_F(BinaryJoin, OutputFileParameter) {
    // An empty output_file counts as absent and gives the default name beside the parts. Missing
    // parents of a given output are made, and null is refused.
    auto r = route("file.binary.join", {{"input_path", first()}, {"output_file", ""}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_paths[0], (d / "movie.mkv").string());

    const auto nested = home() / "x/y/z.bin";
    r = route("file.binary.join", {{"input_file", first()}, {"output_file", nested.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testsupport::read_file(nested), "part1;part2;part3;");

    r = route("file.binary.join", {{"input_file", first()}, {"output_file", nullptr}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid parameter `output_file`");
}

// Part 003 is missing, so join stops after 002 and never reaches 004.
TEST_F(BinaryJoin, AGapEndsTheParts) {
    fs::remove(d / "movie.mkv.003");
    testsupport::write_file(d / "movie.mkv.004", "part4;");
    auto r = route("file.binary.join", {{"input_file", first()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testsupport::read_file(d / "movie.mkv"), "part1;part2;");
}

TEST_F(BinaryJoin, RepeatedSuffixes) {
    fs::rename(d / "movie.mkv.001", d / "movie.mkv.001.001");
    auto r = route("file.binary.join", {{"input_file", (d / "movie.mkv.001.001").string()}});
    ASSERT_FALSE(r);  // the parts would be movie.mkv.001, ...: part 001 is gone
    // The failure is the system's missing-file text, not the .001 refusal, since the given name
    // does end in .001.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(BinaryJoin, Refusals) {
    // Join must start from a part whose name ends in .001.
    auto r = route("file.binary.join", {{"input_file", (d / "movie.mkv.002").string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not found .001 file");

    // An output that is one of the parts, however it is spelled, is refused before anything changes.
    for (const auto& target : {(d / "movie.mkv.002").string(), (d / "../d/movie.mkv.001").string()}) {
        r = route("file.binary.join", {{"input_file", first()}, {"output_file", target}});
        ASSERT_FALSE(r) << target;
        EXPECT_NE(r.error().find("must not be one of the parts"), std::string::npos) << r.error();
    }
    EXPECT_EQ(testsupport::read_file(d / "movie.mkv.001"), "part1;");
    EXPECT_EQ(testsupport::read_file(d / "movie.mkv.002"), "part2;");
}

TEST_F(BinaryJoin, MissingFirstPartLeavesTheOutputAlone) {
    testsupport::write_file(d / "other.bin", "keep me");
    // other.bin.001 does not exist, and the failure must leave the unrelated other.bin as it was.
    auto r = route("file.binary.join", {{"input_file", (d / "other.bin.001").string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(testsupport::read_file(d / "other.bin"), "keep me");
}

TEST_F(BinaryJoin, AFailedJoinKeepsTheOldOutput) {
    testsupport::write_file(d / "movie.mkv", "old");
    fs::remove(d / "movie.mkv.002");
    fs::create_directory(d / "movie.mkv.002");  // a part that cannot be read
    auto r = route("file.binary.join", {{"input_file", first()}});
    ASSERT_FALSE(r);
    // Reading the folder that stands in place of 002 fails after part 001. The old output
    // survives, and four entries (001, the 002 folder, 003 and movie.mkv) show no temporary was
    // left.
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_EQ(testsupport::read_file(d / "movie.mkv"), "old");
    std::size_t entries = std::distance(fs::directory_iterator(d), fs::directory_iterator());
    EXPECT_EQ(entries, 4u);
}

}  // namespace
