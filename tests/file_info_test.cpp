/*
 * Runs the two file-information commands through the command router and checks their JSON. The
 * first reports basic path facts: name, type, size, link target and timestamps. The second merges
 * a file's extended attributes with the report of an external exiftool program. The helpers basic
 * and metadata turn a routed result into its content, or into an "error: " string, so each check
 * compares a single value. The FileInfoMetadata fixture gives each test a fresh home and a
 * versioned functions directory. Its stub helpers write a shell script as the tool's executable
 * and register it, so load_tools must run after the script exists; TearDown undoes the version,
 * the loaded tool list and any shortened time limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "functions/tool/read.h"
#include "support/command_check.h"
#include "support/fifo_guard.h"
#include "support/log_capture.h"
#include "support/tool_tree.h"
#include "thelib/fs/file_attribute.h"
#include "thelib/proc/exiftool.h"

namespace {

namespace tool_read = project::functions::tool::read;
using testsupport::Json;
namespace fs = std::filesystem;

// Matches "YYYY-MM-DD hh:mm:ss ±hh:mm", the shape format_local_time produces; an offset written
// without its colon, such as +0800, would not match.
const std::regex kTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{2}:\d{2})");

// file.info.basic takes its path as input_file; a failure becomes a plain string so EXPECT_EQ can
// compare it with a literal message.
Json basic(const std::string& path) {
    auto r = project::commands::command_router::route("file.info.basic", Json{{"input_file", path}});
    return r ? r->content : Json("error: " + r.error());
}

Json metadata(const std::string& path) {
    // Unlike the basic command, this one names its parameter input_path.
    auto r = project::commands::command_router::route("file.info.metadata", Json{{"input_path", path}});
    return r ? r->content : Json("error: " + r.error());
}

// Extended attributes need a file system that keeps them: /tmp may be tmpfs.
class DiskDir {
public:
    // The process id plus a per-process counter, incremented before use so the first is 1, keeps
    // several DiskDirs in one run from sharing a directory.
    DiskDir() : path_(fs::path("/var/tmp") / ("qm-xattr-" + std::to_string(::getpid()) + "-" + std::to_string(++n_))) {
        fs::create_directories(path_);
    }
    // remove_all deletes the tree, removing symlinks themselves rather than following them.
    ~DiskDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
    static inline int n_ = 0;
};

bool set_xattr(const fs::path& p, const std::string& name, const std::string& value) {
    // lsetxattr sets the attribute on a symlink itself, not on its target; false means the file
    // system or namespace refused it.
    return ::lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

TEST(FileInfoBasic, FileLinkDanglingLinkAndRoot) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "a.txt", "hello");
    // The relative target "a.txt" resolves inside dir, so this link works while "missing" below
    // dangles.
    fs::create_symlink("a.txt", dir / "l");
    fs::create_symlink("missing", dir / "dangling");
    fs::create_directory(dir / "sub");

    const Json file = basic((dir / "a.txt").string());
    EXPECT_EQ(file["PathName"], "a.txt");
    EXPECT_EQ(file["PathType"], "FILE");
    // FileSize comes back as a decimal string, not a JSON number.
    EXPECT_EQ(file["FileSize"], "5");
    // A regular file gets no LinkTarget key at all rather than an empty one.
    EXPECT_FALSE(file.contains("LinkTarget"));
    for (const char* key : {"FileModifyDate", "FileAccessDate"})
        EXPECT_TRUE(std::regex_match(file[key].get<std::string>(), kTime)) << file.dump();
    // Birth time only where the file system records it; ext4 does.
    if (file.contains("FileCreateDate")) EXPECT_TRUE(std::regex_match(file["FileCreateDate"].get<std::string>(), kTime));

    const Json link = basic((dir / "l").string());
    EXPECT_EQ(link["PathType"], "SYMLINK");
    EXPECT_EQ(link["LinkTarget"], "a.txt");
    // The size follows the link to the 5-byte target, while PathType and PathName describe the
    // link itself.
    EXPECT_EQ(link["FileSize"], "5");
    EXPECT_EQ(link["PathName"], "l");

    // A dangling link gets the same error as a path that does not exist, so existence is judged
    // through the link.
    EXPECT_EQ(basic((dir / "dangling").string()), "error: File not exist");
    EXPECT_EQ(basic((dir / "nothing").string()), "error: File not exist");
    EXPECT_EQ(basic((dir / "sub").string())["PathType"], "DIR");
    // With a trailing slash, PathName is still the last real component, not an empty string.
    EXPECT_EQ(basic((dir / "sub/").string())["PathName"], "sub");

    const Json root = basic("/");
    // The root has no last component, so its name is empty.
    EXPECT_EQ(root["PathName"], "");
    EXPECT_EQ(root["PathType"], "DIR");
    // A character device is neither file, directory nor link, so it falls into UNKNOWN.
    EXPECT_EQ(basic("/dev/null")["PathType"], "UNKNOWN");
    EXPECT_EQ(testsupport::route_text("file.info.basic", Json::object()),
              testsupport::error_text("Missing parameter: input_file"));
}

TEST(FileInfoBasic, LocalTimeWithColonOffset) {
    const char* old = std::getenv("TZ");
    // The getenv pointer may be invalidated by setenv, so the old value is copied before TZ
    // changes.
    const std::string saved = old ? old : "";
    setenv("TZ", "Asia/Shanghai", 1);
    // tzset makes the C library reread TZ; without it, the local time would keep the previous
    // zone.
    tzset();
    EXPECT_EQ(project::thelib::file_attribute::format_local_time(1709964333), "2024-03-09 14:05:33 +08:00");
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    // A half-hour zone checks that minutes appear in the offset: the two expected times are 11 h
    // 30 min apart, the same gap as between +08:00 and -03:30.
    EXPECT_EQ(project::thelib::file_attribute::format_local_time(1709964333), "2024-03-09 02:35:33 -03:30");
    // The test restores TZ, or removes it if it was unset, so later tests see the original zone.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

class FileInfoMetadata : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        // The version selects the versioned functions directory; TearDown sets it back to
        // "unknown".
        testsupport::set_app_version("0.7.1");
        functions = testsupport::versioned_functions_dir(app_data());
        fs::create_directories(functions);
    }
    void TearDown() override {
        testsupport::set_app_version("unknown");
        // Emptying the loaded tools stops a tool registered here from being found by the next
        // test.
        tool_read::TOOL_FUNCTIONS().lock()->clear();
        // Resets the time limit, which two tests shorten, to 30 s.
        project::thelib::exiftool::set_time_limit(std::chrono::seconds(30));
        FreshHome::TearDown();
    }
    // A stand-in metadata program that prints `output` (after noting its arguments).
    void stub_tool(const std::string& output, int status = 0) {
        // The script prints this file, so each case can change the report without rewriting the
        // program.
        testsupport::write_file(app_data() / "bin" / "output", output);
        // The script writes its arguments one per line to exiftool.args beside itself, prints the
        // report and exits with status.
        stub_program("printf '%s\\n' \"$@\" > \"$0.args\"\n"
                     "cat \"$(dirname \"$0\")/output\"\nexit " + std::to_string(status));
    }
    // A stand-in whose run for a file is `body`; it answers the version probe.
    void stub_program(const std::string& body) {
        // Replying 12.57 to -ver lets the version probe named in the definition pass.
        testsupport::write_program(app_data() / "bin" / "exiftool", "if [ \"$1\" = -ver ]; then echo 12.57; exit 0; fi\n" + body);
        testsupport::write_tool(functions, "executables", "exiftool",
                                testsupport::exe_definition("bin/exiftool", Json::array({"-ver"})));
        // An ASSERT inside a void helper only returns from the helper, and the calling test goes
        // on.
        ASSERT_TRUE(tool_read::load_tools().has_value());
    }
    // Holds the arguments of the most recent run only, since each run overwrites the file.
    std::string tool_args() { return testsupport::read_file(app_data() / "bin" / "exiftool.args"); }
    fs::path functions;
};

TEST_F(FileInfoMetadata, AttributesWithoutTheTool) {
    DiskDir dir;
    testsupport::write_file(dir / "a.txt", "x");
    // Some file systems refuse user attributes; then nothing here can be checked.
    if (!set_xattr(dir / "a.txt", "user.comment", "abc")) GTEST_SKIP() << "no user attributes on /var/tmp";
    set_xattr(dir / "a.txt", "user.bytes", std::string("\xff\x00z", 3));
    testsupport::write_file(dir / "plain.txt", "x");
    fs::create_symlink("a.txt", dir / "link");
    // Setting trusted.* needs privilege and the result is ignored, so the link check below holds
    // either way.
    set_xattr(dir / "link", "trusted.own", "on the link");  // root may set trusted.* on a link itself

    testsupport::LogCapture log;
    // No tool is registered, so only the attributes key appears. The byte that is not valid UTF-8
    // is replaced, while the NUL and the z are kept, turning 3 stored bytes into 5.
    EXPECT_EQ(metadata((dir / "a.txt").string()),
              Json({{"Extended file attributes", {{"user.bytes", std::string("\xef\xbf\xbd\0z", 5)}, {"user.comment", "abc"}}}}));
    // One failed lookup logs twice: once in the exiftool module and once, quoted, in
    // file_attribute.
    EXPECT_EQ(log.count("ERROR project::thelib::exiftool: Tool `tool.exe.exiftool` not available, please install it first."), 1u)
        << log.dump();
    EXPECT_EQ(log.count("ERROR project::thelib::file_attribute: Failed to get metadata by exiftool: \"Tool `tool.exe.exiftool` "
                        "not available, please install it first.\""),
              1u)
        << log.dump();
    // A file with no attributes and no report gives an empty object, not an empty attributes key.
    EXPECT_EQ(metadata((dir / "plain.txt").string()), Json::object());
    // The link's own attributes, not its target's.
    const Json link = metadata((dir / "link").string());
    EXPECT_FALSE(link.dump().find("user.comment") != std::string::npos) << link.dump();
    // The message differs from the basic command's "File not exist".
    EXPECT_EQ(metadata((dir / "gone").string()), "error: Path not exist");
}

TEST_F(FileInfoMetadata, ToolReports) {
    DiskDir dir;
    const std::string path = (dir / "photo.jpg").string();
    testsupport::write_file(path, "x");
    // If attributes are refused, each expectation is built without them.
    const bool has_attr = set_xattr(path, "user.k", "v");
    const Json attrs = has_attr ? Json({{"Extended file attributes", {{"user.k", "v"}}}}) : Json::object();
    auto with = [&](Json extra) {
        Json out = attrs;
        // update lets the tool's keys sit beside the attributes key, overwriting any key with the
        // same name.
        out.update(extra);
        return out;
    };
    struct Case {
        std::string output;
        Json expected;
        bool logged;
    };
    // In the first case, SourceFile, Directory and FileName are rewritten from the descriptor path
    // to the requested path, other fields are kept and later array elements are dropped. Blank,
    // empty, non-array and non-object reports are dropped silently; text that does not parse as
    // JSON, including trailing junk, is logged once.
    const std::vector<Case> cases = {
        // The tool reads the file by its descriptor; the report names the path.
        {R"([{"SourceFile": "/proc/self/fd/9", "File": {"FileName": 9, "Directory": "/proc/self/fd", "FileSize": "1 byte"}},
             {"SourceFile": "other"}])",
         with({{"SourceFile", path},
               {"File", {{"Directory", fs::path(path).parent_path().string()}, {"FileName", "photo.jpg"}, {"FileSize", "1 byte"}}}}),
         false},
        {R"([{"File": {"FileSize": "1 byte"}}])", with({{"File", {{"FileSize", "1 byte"}}}}), false},
        {"  \n\t ", attrs, false},
        // An empty or odd report keeps the attributes instead of replacing them with null.
        {"[]", attrs, false},
        {R"({"SourceFile": "p"})", attrs, false},
        {"[5]", attrs, false},
        {"not json", attrs, true},
        {R"([{"a": 1}] x)", attrs, true},
    };
    for (const auto& c : cases) {
        // Each case rewrites the report and registers the tool again.
        stub_tool(c.output);
        testsupport::LogCapture log;
        EXPECT_EQ(metadata(path), c.expected) << c.output;
        EXPECT_EQ(log.count("Failed to get metadata by exiftool"), c.logged ? 1u : 0u) << c.output << "\n" << log.dump();
    }
    // The arguments of the last case show JSON output (-j), grouped (-g), read through an open
    // descriptor rather than the path.
    EXPECT_TRUE(std::regex_match(tool_args(), std::regex("-j\n-g\n/proc/self/fd/[0-9]+\n"))) << tool_args();
}

TEST_F(FileInfoMetadata, FailingToolLogsItsErrorOutput) {
    // stub_tool registers the tool; the script is then replaced so the probe exits 0 without
    // printing a version, and the real run fails.
    stub_tool("");
    testsupport::write_program(app_data() / "bin" / "exiftool",
                               "if [ \"$1\" = -ver ]; then exit 0; fi; echo 'Error: File not found' >&2; exit 1");
    testsupport::TempDir dir;
    testsupport::write_file(dir / "a", "");
    testsupport::LogCapture log;
    // A nonzero exit gives an empty result, and what the tool wrote to stderr is logged as the
    // reason.
    EXPECT_EQ(metadata((dir / "a").string()), Json::object());
    EXPECT_TRUE(log.has("ERROR project::thelib::file_attribute: Failed to get metadata by exiftool: \"Error: File not found\""))
        << log.dump();
}

TEST_F(FileInfoMetadata, ToolRunsOnRegularFilesOnly) {
    stub_tool("[{\"SourceFile\": \"x\"}]");
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    testsupport::write_file(dir / "a.txt", "x");
    fs::create_symlink("a.txt", dir / "link");
    struct Case {
        std::string path;
        bool runs;
    } cases[] = {
        {"/dev/zero", false},
        {(dir / "fifo").string(), false},
        {dir.str(), false},
        {(dir / "link").string(), true},
    };
    for (const auto& c : cases) {
        // The args file is removed first, so its presence afterwards shows whether the tool ran
        // for this case.
        fs::remove(app_data() / "bin" / "exiftool.args");
        testsupport::LogCapture log;
        const Json m = metadata(c.path);
        EXPECT_EQ(fs::exists(app_data() / "bin" / "exiftool.args"), c.runs) << c.path;
        if (c.runs) {
            // A link to a regular file is followed and the tool runs, yet SourceFile stays the
            // path as given, not the target.
            EXPECT_EQ(m, Json({{"SourceFile", c.path}})) << c.path;
        } else {
            EXPECT_EQ(m, Json::object()) << c.path;
            // Devices, FIFOs and directories are refused before any run, and the refused path is
            // named in the log.
            EXPECT_TRUE(log.has("ERROR project::thelib::file_attribute: Failed to get metadata by exiftool: "
                                "\"Not a regular file: " + c.path + "\""))
                << log.dump();
        }
    }
}

TEST_F(FileInfoMetadata, TheToolReadsTheFileThatWasChecked) {
    // The stand-in swaps the checked path for a FIFO before it reads what it was given.
    stub_program("p=$(cat \"$(dirname \"$0\")/swap\"); rm -f \"$p\"; mkfifo \"$p\"\n"
                 "printf '[{\"SourceFile\": \"-\", \"Read\": \"%s\"}]' \"$(cat \"$3\")\"");
    // Bounds the run to 10 s in case the tool ends up blocked on the FIFO.
    project::thelib::exiftool::set_time_limit(std::chrono::seconds(10));
    testsupport::TempDir dir;
    const std::string path = (dir / "a.txt").string();
    testsupport::write_file(path, "checked");
    testsupport::write_file(app_data() / "bin" / "swap", path);
    testsupport::LogCapture log;
    const Json m = testsupport::without_blocking([&] { return metadata(path); }, {path});
    // Reading "checked" shows the tool read the descriptor opened before the swap.
    EXPECT_EQ(m, Json({{"Read", "checked"}, {"SourceFile", path}})) << log.dump();
    // Shows the swap really happened before the read.
    EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo);
}

TEST_F(FileInfoMetadata, AToolThatDoesNotEndIsKilledAtTheTimeLimit) {
    // exec replaces the shell with sleep, so ending the process ends the sleep; the runs file
    // counts starts.
    stub_program("echo started >> \"$0.runs\"; exec sleep 60");
    project::thelib::exiftool::set_time_limit(std::chrono::milliseconds(300));
    testsupport::TempDir dir;
    testsupport::write_file(dir / "a", "x");
    testsupport::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(metadata((dir / "a").string()), Json::object());
    // The run ends well before 30 s, far short of the 60 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A single line shows the timed-out run was not retried.
    EXPECT_EQ(testsupport::read_file(app_data() / "bin" / "exiftool.runs"), "started\n");
    // The limit is reported in milliseconds, as it was set.
    EXPECT_TRUE(log.has("ERROR project::thelib::file_attribute: Failed to get metadata by exiftool: \"Timed out after 300 ms\""))
        << log.dump();
}

TEST_F(FileInfoMetadata, RealExiftoolOnAJpeg) {
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    // Registers the installed program by its bare name instead of the scripted one.
    testsupport::write_tool(functions, "executables", "exiftool",
                            testsupport::exe_definition("exiftool", Json::array({"-ver"})));
    ASSERT_TRUE(tool_read::load_tools().has_value());
    testsupport::TempDir dir;
    const std::string jpeg = (dir / "photo.jpg").string();
    fs::copy_file(fs::path(QUILLMARSH_SOURCE_DIR) / "tests" / "fixtures" / "exif" / "plain.jpg", jpeg);
    const Json m = metadata(jpeg);
    ASSERT_TRUE(m.is_object()) << m.dump();
    EXPECT_EQ(m["SourceFile"], jpeg);
    EXPECT_EQ(m["File"]["FileName"], "photo.jpg");
    EXPECT_EQ(m["File"]["Directory"], dir.str());
    EXPECT_EQ(m["File"]["FileType"], "JPEG");
    // ImageWidth comes through as a JSON number, unlike the basic command's string sizes.
    EXPECT_EQ(m["File"]["ImageWidth"], 8);
}

}  // namespace
