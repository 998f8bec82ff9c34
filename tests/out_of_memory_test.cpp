// A call that runs out of memory fails alone: under an address-space limit
// each of these large calls answers (an error, or its reply where it fits),
// and the console goes on to answer the small call after it and exits 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "thelib/proc/process.h"

namespace {

using testsupport::Json;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Writes the first request's "params" text (JSON) into the stream.
using ParamsWriter = std::function<void(std::ostream&, const TempDir&)>;

// One table row: the test-name prefix, the action called, the writer of its params, and the
// address-space limits in MiB. Each limit becomes a separate test instance.
struct Case {
    const char* name;
    const char* action;
    ParamsWriter params;
    std::vector<int> limits_mib;
};

// ,"x","x",… n times, as JSON text inside a JSON string (quotes escaped).
void repeated(std::ostream& out, std::size_t n, const std::string& item) {
    // A comma goes before every item but the first, so n = 3 with "1" writes 1,1,1 and n = 0
    // writes nothing.
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out << ',';
        out << item;
    }
}

// {"input_paths": [1,000,000 times the path]}; a relative one stands in the test's folder.
ParamsWriter million_paths(std::string path) {
    // The path is captured by value so the writer outlives this call. A path starting with '~' is
    // kept as written for the home rewrite to see. Quotes are written as \" because params is
    // itself a string inside the request.
    return [path](std::ostream& o, const TempDir& dir) {
        const std::string item = "\\\"" + (path.starts_with('~') ? path : (dir / path).string()) + "\\\"";
        o << R"({\"input_paths\":[)";
        repeated(o, 1'000'000, item);
        o << "]}";
    };
}

// A function-local static, so the parameter list, the name generator and the test body all index
// the same rows.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"PathJoin", "path.join",
         [](std::ostream& o, const TempDir&) {
             o << R"({\"parts\":[)";
             repeated(o, 5'000'000, R"(\"a\")");
             o << "]}";
         },
         {300, 450, 600}},
        {"FileReadBytes", "file.read",
         [](std::ostream& o, const TempDir& dir) {
             const fs::path big = dir / "big.bin";
             {
                 std::ofstream{big};
             }
             // Resizing the empty file gives 100u << 20 = 104,857,600 bytes without writing them,
             // yet file.read must still return every byte.
             fs::resize_file(big, 100u << 20);  // sparse
             o << R"({\"input_path\":\")" << big.string() << R"(\",\"format\":\"bytes\"})";
         },
         {450, 600, 800, 2048}},
        {"RelativeWithHomeDir", "path.relative.with_home_dir", million_paths("home/a/b.txt"), {300, 500, 800}},
        {"AbsoluteWithHomeDir", "path.absolute.with_home_dir", million_paths("~/a/b.txt"), {300, 500, 800}},
        {"ParseForTask", "path.parse_for_task",
         [](std::ostream& o, const TempDir& dir) {
             const fs::path files = dir / "files";
             fs::create_directory(files);
             o << R"({\"input_paths\":[)";
             for (int i = 0; i < 200'000; ++i) {
                 const std::string path = (files / ("f" + std::to_string(i) + ".txt")).string();
                 ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644));
                 o << (i ? "," : "") << "\\\"" << path << "\\\"";
             }
             o << "]}";
         },
         {450, 600}},
        {"ArrayGet", "array.get",
         [](std::ostream& o, const TempDir&) {
             o << R"({\"array\":[)";
             repeated(o, 20'000'000, "1");
             o << R"(],\"index\":0})";
         },
         {300, 800}},
        {"FileWriteBytes", "file.write",
         [](std::ostream& o, const TempDir& dir) {
             o << R"({\"output_path\":\")" << (dir / "out.bin").string() << R"(\",\"format\":\"bytes\",\"content\":[)";
             repeated(o, 20'000'000, "7");
             o << "]}";
         },
         {300, 800}},
        {"TextReplace", "text.replace",
         [](std::ostream& o, const TempDir&) {
             o << R"({\"text\":\"abc\",\"map\":{)";
             for (int i = 0; i < 1'000'000; ++i) o << (i ? "," : "") << R"(\"k)" << i << R"(\":\"v\")";
             o << "}}";
         },
         {300}},
        {"RequestLineOf600MB", "is.dev",
         [](std::ostream& o, const TempDir&) {
             o << R"({\"s\":\")";
             // 600 blocks of 1u << 20 bytes make a single string value of 600 MiB, under a 1024
             // MiB limit.
             const std::string block(1u << 20, 'x');
             for (int i = 0; i < 600; ++i) o << block;
             o << R"(\"})";
         },
         {1024}},
    };
    return table;
}

// The row is stored as an index into cases(), so the parameter stays a plain copyable value.
struct Param {
    std::size_t row;
    int limit_mib;
};

// gtest prints parameters through this, so failures read like "file.read at 450 MiB".
void PrintTo(const Param& p, std::ostream* os) { *os << cases()[p.row].action << " at " << p.limit_mib << " MiB"; }

// Flattens the table into one entry per row and limit; PathJoin alone contributes three.
std::vector<Param> params() {
    std::vector<Param> out;
    for (std::size_t i = 0; i < cases().size(); ++i)
        for (int limit : cases()[i].limits_mib) out.push_back({i, limit});
    return out;
}

// One reply line, without parsing a long one whole: its id and whether it is
// an answer or an error, with the error's text.
struct Reply {
    Json id;
    bool ok = false;
    std::string err;
};

Reply read_reply(const std::string& line) {
    Reply r;
    // Below 1u << 20 = 1,048,576 bytes a line is parsed fully; an answer carries "ok", otherwise
    // "err" must hold a string.
    if (line.size() < (1u << 20)) {
        const Json j = Json::parse(line);
        r.id = j.at("id");
        r.ok = j.contains("ok");
        if (!r.ok) r.err = j.at("err").get<std::string>();
        return r;
    }
    // A long line is an answer: {"id":1,"ok":"…"}.
    r.ok = line.starts_with(R"({"id":1,"ok":")");
    // A long line that does not start with the answer's prefix gets a null id, which the test
    // accepts for the first call.
    r.id = r.ok ? Json(1) : Json();
    return r;
}

class OutOfMemory : public ::testing::TestWithParam<Param> {};

TEST_P(OutOfMemory, TheCallFailsAloneAndTheConsoleGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    const Case& c = cases()[GetParam().row];
    TempDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "data");
    const fs::path input = dir / "in.jsonl";
    {
        std::ofstream in(input, std::ios::binary);
        in << R"({"id":1,"command":"action_call","args":{"action":")" << c.action << R"(","params":")";
        c.params(in, dir);
        in << "\"}}\n";
        in << R"({"id":2,"command":"action_call","args":{"action":"is.dev","params":"{}"}})" << "\n";
    }
    // ulimit -v takes KiB, so 450 MiB becomes 460800. exec lets the limit and exit status belong
    // to the console itself, and the paths reach the shell as $0 to $3 instead of being spliced
    // into its text.
    const std::string cmd = "ulimit -v " + std::to_string(GetParam().limit_mib * 1024) +
                            " && exec \"$0\" < \"$1\" > \"$2\" 2> \"$3\"";
    project::thelib::process::Options options;
    options.extra_env = {{"HOME", (dir / "home").string()}, {"XDG_DATA_HOME", (dir / "data").string()}};
    auto run = project::thelib::process::run(
        {"/bin/sh", "-c", cmd, QUILLMARSH_IPC_BIN, input.string(), (dir / "out").string(), (dir / "err").string()},
        options);
    ASSERT_TRUE(run) << run.error();
    fs::remove(input);
    const std::string err = testsupport::read_file(dir / "err");
    EXPECT_TRUE(run->exited && run->exit_code == 0)
        << "exit " << run->exit_code << " signal " << run->signal << "\n" << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    // This is the message the C++ runtime prints when an exception escapes and the program
    // terminates.
    EXPECT_EQ(err.find("terminate called"), std::string::npos);

    std::vector<Reply> replies;
    std::ifstream out(dir / "out", std::ios::binary);
    for (std::string line; std::getline(out, line);) replies.push_back(read_reply(line));
    // Exactly one reply per request: the failing call must not drop or duplicate a line.
    ASSERT_EQ(replies.size(), 2u);
    const Reply* big = nullptr;
    const Reply* small = nullptr;
    // The first call's reply has its id, or none when its line could not be read.
    for (const auto& r : replies) (r.id == 2 ? small : big) = &r;
    ASSERT_TRUE(big && small);
    EXPECT_TRUE(big->id == 1 || big->id.is_null());
    EXPECT_TRUE(small->ok);
    // Where the large call fits under the limit it may succeed; only a failure has its text
    // checked.
    if (!big->ok) {
        EXPECT_EQ(big->err, "internal error: std::bad_alloc");
    }
}

// Names such as "FileReadBytes_450MiB" join the row name and the limit, which keeps each generated
// name unique.
INSTANTIATE_TEST_SUITE_P(ActionsAndLimits, OutOfMemory, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(cases()[info.param.row].name) + "_" +
                                    std::to_string(info.param.limit_mib) + "MiB";
                         });

}  // namespace
