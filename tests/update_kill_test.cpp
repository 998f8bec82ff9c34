// Kills both kinds of update at each of their renames (strace injects SIGKILL
// as the call starts): the installed path must name a whole tree after every
// kill, and the next run must finish the update and leave nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "app/app_update.h"
#include "http_server.h"
#include "minisign_signer.h"
#include "test_env.h"
#include "thelib/proc/process.h"
#include "app/package.h"
#include "zip_builder.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace testsupport;
namespace au = project::app::app_update;

namespace {

constexpr const char* kChildEnv = "QUILLMARSH_TEST_INSTALL_CHILD";
const std::string kRenames = "rename,renameat,renameat2";

// Started again as the child of a kill, this binary installs the release named
// in its environment and exits before any test runs.
class InstallChild : public ::testing::Environment {
public:
    void SetUp() override {
        const Json job = Json::parse(std::getenv(kChildEnv));
        au::Release release;
        release.version = job["version"];
        release.signature = job["signature"];
        project::app::release::Settings settings{job["server"], job["pubkey"]};
        auto st = au::install(settings, release, job["archive"], job["exe"]);
        if (!st) std::fprintf(stderr, "install: %s\n", st.error().c_str());
        std::_Exit(st ? 0 : 1);
    }
};
[[maybe_unused]] ::testing::Environment* const kChild =
    std::getenv(kChildEnv) ? ::testing::AddGlobalTestEnvironment(new InstallChild) : nullptr;

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs argv under strace; with `kill_at` the thread's kill_at-th rename kills the
// process. Answers the largest number of renames one thread made.
std::size_t run_traced(const std::vector<std::string>& argv, std::optional<std::size_t> kill_at,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
    TempDir dir;
    const std::string log = (dir / "trace").string();
    std::vector<std::string> cmd = {"strace", "-f", "-qq", "-o", log, "-e", "trace=" + kRenames};
    if (kill_at) {
        cmd.push_back("-e");
        cmd.push_back("inject=" + kRenames + ":signal=SIGKILL:when=" + std::to_string(*kill_at));
    }
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    project::thelib::process::Options options;
    options.extra_env = env;
    // LeakSanitizer stops the threads with ptrace at exit, which a traced
    // process cannot: in a sanitizer build the traced runs skip leak checks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.extra_env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
    options.timeout = std::chrono::seconds(60);
    auto out = project::thelib::process::run(cmd, options);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (out && !kill_at) EXPECT_TRUE(out->success()) << out->exited << " " << out->exit_code << " " << out->err << out->out.substr(0, 2000);
    std::map<std::string, std::size_t> per_thread;
    std::istringstream lines(fs::exists(log) ? read_file(log) : "");
    for (std::string line; std::getline(lines, line);)
        if (line.find(" rename") != std::string::npos) ++per_thread[line.substr(0, line.find(' '))];
    std::size_t most = 0;
    for (const auto& [pid, n] : per_thread) most = std::max(most, n);
    return most;
}

bool have_strace() { return std::system("strace -V > /dev/null 2>&1") == 0; }

// Every file below dir whose name marks a temporary file or a swap's leftover.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find(".quillmarsh-") != std::string::npos || name.ends_with(".old") || name.ends_with(".new") ||
            name.ends_with("_new") || name.ends_with(".zip"))
            out.push_back(e.path().string());
    }
    return out;
}

class UpdateKills : public FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        if (!have_strace()) GTEST_SKIP() << "strace is not installed";
        setenv("QUILLMARSH_RELEASE_SERVER", server.url("").c_str(), 1);
        setenv("QUILLMARSH_UPDATER_PUBKEY", signer.public_key_setting().c_str(), 1);
        // Quick start-ups: no login shell to ask for PATH, no OS version lookup.
        setenv("SHELL", "/bin/false", 1);
        setenv("SPDLOG_LEVEL", "warn", 1);
    }
    void TearDown() override {
        unsetenv("QUILLMARSH_RELEASE_SERVER");
        unsetenv("QUILLMARSH_UPDATER_PUBKEY");
        unsetenv("SPDLOG_LEVEL");
        FreshHome::TearDown();
    }

    HttpServer server;
    Signer signer;
};

TEST_F(UpdateKills, ContentUpdateKilledAtEachRename) {
    // The console's version line, as it names the versioned copies.
    const std::string version_text = project::app::package::kVersion;
    const std::string ver = "v" + version_text.substr(0, version_text.find('.', version_text.find('.') + 1));
    const fs::path target = app_data() / "functions" / ver;
    std::vector<ZipItem> items = {{"functions/", ""}, {"functions/version.txt", "2"}, {"functions/marker.txt", "new"}};
    for (int i = 0; i < 5; ++i) items.push_back({"functions/lib/f" + std::to_string(i) + ".js", "new " + std::to_string(i)});
    const std::string zip = build_zip(items);
    const Json manifest = {{"version", "2"}, {"url", server.url("/pkg/functions.zip")}, {"signature", b64(signer.sign(zip))}};
    server.route("/res/functions/for-app-" + ver + ".json",
                 [manifest](const HttpRequest&) { return HttpReply::with(200, "OK", manifest.dump()); });
    server.route("/pkg/functions.zip", [zip](const HttpRequest&) { return HttpReply::with(200, "OK", zip); });

    auto install_old = [&] {
        fs::remove_all(app_data());
        write_file(target / "version.txt", "1");
        write_file(target / "marker.txt", "old");
        // The settings exist already, so the start-up itself renames nothing.
        run_ipc({});
    };
    TempDir work;
    write_file(work / "in.jsonl", action_request(1, "updater.update_functions", Json::object()).dump() + "\n");
    const std::vector<std::string> ipc = {"/bin/sh", "-c", "exec \"$0\" < \"$1\" > \"$2\" 2>&1", QUILLMARSH_IPC_BIN,
                                          (work / "in.jsonl").string(), (work / "out.txt").string()};
    install_old();
    const std::size_t renames = run_traced(ipc, std::nullopt);
    ASSERT_EQ(read_file(target / "marker.txt"), "new") << read_file(work / "out.txt");
    ASSERT_GE(renames, 8u);  // the manifest, the archive, seven entries, the swap

    for (std::size_t n = 1; n <= renames; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        install_old();
        run_traced(ipc, n);
        // Whole: the old copy or the new one, never none or a mix.
        const std::string version = read_file(target / "version.txt");
        ASSERT_TRUE(version == "1" || version == "2") << version;
        EXPECT_EQ(read_file(target / "marker.txt"), version == "1" ? "old" : "new");
        if (version == "2") {
            EXPECT_EQ(read_file(target / "lib" / "f4.js"), "new 4");
        }

        auto next = run_ipc({action_request(1, "updater.update_functions", Json::object())});
        ASSERT_TRUE(next.by_id(1).contains("ok")) << next.by_id(1).dump();
        EXPECT_EQ(read_file(target / "marker.txt"), "new");
        EXPECT_EQ(read_file(target / "version.txt"), "2");
        EXPECT_EQ(leftovers(app_data()), std::vector<std::string>{});
    }
}

TEST_F(UpdateKills, ReleaseInstallKilledAtEachRename) {
    TempDir root, work;
    const fs::path tree = root / "quillmarsh-tree";
    auto make_tree = [](const fs::path& dir, const std::string& version, const std::string& marker) {
        fs::create_directories(dir / "resources");
        write_file(dir / "quillmarsh", "#!/bin/sh\n");
        fs::permissions(dir / "quillmarsh", fs::perms::owner_all);
        for (int i = 0; i < 4; ++i) write_file(dir / "resources" / ("r" + std::to_string(i)), marker);
        write_file(dir / au::kTreeManifest, Json{{"platform", au::platform_key()}, {"version", version}}.dump());
    };
    make_tree(work / "quillmarsh-0.8.0", "0.8.0", "new");
    const std::string cmd = "tar -czf '" + (work / "r.tar.gz").string() + "' -C '" + work.str() + "' quillmarsh-0.8.0";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string bytes = read_file(work / "r.tar.gz");
    const fs::path archive = work / "quillmarsh-update.tar.gz";
    const Json job = {{"version", "0.8.0"}, {"signature", b64(signer.sign(bytes))}, {"server", server.url("")},
                      {"pubkey", signer.public_key_setting()}, {"archive", archive.string()},
                      {"exe", (tree / "quillmarsh").string()}};
    const std::vector<std::pair<std::string, std::string>> env = {{kChildEnv, job.dump()}};
    auto reset = [&] {
        fs::remove_all(root.path());
        fs::create_directories(root.path());
        make_tree(tree, "0.7.1", "old");
        write_file(archive, bytes);
    };
    reset();
    const std::size_t renames = run_traced({self_exe()}, std::nullopt, env);
    ASSERT_EQ(read_file(tree / "resources" / "r0"), "new");
    ASSERT_GE(renames, 6u);  // five files and the swap

    for (std::size_t n = 1; n <= renames; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        reset();
        run_traced({self_exe()}, n, env);
        // The program's folder is always a whole tree, so the program can start.
        const Json manifest = Json::parse(read_file(tree / au::kTreeManifest));
        const std::string marker = manifest["version"] == "0.8.0" ? "new" : "old";
        for (int i = 0; i < 4; ++i) EXPECT_EQ(read_file(tree / "resources" / ("r" + std::to_string(i))), marker);
        EXPECT_TRUE(fs::exists(tree / "quillmarsh"));

        project::app::release::Settings settings{server.url(""), signer.public_key_setting()};
        au::Release release;
        release.version = "0.8.0";
        release.signature = job["signature"];
        if (!fs::exists(archive)) write_file(archive, bytes);
        auto st = au::install(settings, release, archive.string(), (tree / "quillmarsh").string());
        ASSERT_TRUE(st) << st.error();
        EXPECT_EQ(read_file(tree / "resources" / "r0"), "new");
        EXPECT_EQ(leftovers(root.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(archive));
    }
}

}  // namespace
