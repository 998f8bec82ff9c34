// Content updates against a loopback release server with a throw-away key pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "command_check.h"
#include "held_file_events.h"
#include "http_server.h"
#include "log_capture.h"
#include "minisign_signer.h"
#include "read_only.h"
#include "test_env.h"
#include "app/package.h"
#include "thelib/proc/sys.h"
#include "zip_builder.h"
#include "commands/updater_cmd.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace testsupport;

namespace {

// Makes one file immutable (chattr +i) while it lives; the flag is cleared
// through the open file, wherever the file has been moved meanwhile.
class Immutable {
public:
    explicit Immutable(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~Immutable() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool set() const { return set_; }

private:
    int fd_;
    bool set_ = false;
};

std::string package(const std::string& top, const std::string& version, const std::string& marker) {
    return build_zip({{top + "/", ""}, {top + "/version.txt", version + "\n"}, {top + "/marker.txt", marker}});
}

class ContentUpdate : public FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        setenv("QUILLMARSH_RELEASE_SERVER", server.url("").c_str(), 1);
        setenv("QUILLMARSH_UPDATER_PUBKEY", signer.public_key_setting().c_str(), 1);
        ver = project::thelib::sys::get_app_ver_dirname();
    }
    void TearDown() override {
        unsetenv("QUILLMARSH_RELEASE_SERVER");
        unsetenv("QUILLMARSH_UPDATER_PUBKEY");
        FreshHome::TearDown();
    }
    // Serves the manifest and the archive of one kind.
    void offer(const std::string& kind, Json manifest, const std::string& archive) {
        server.route("/res/" + kind + "/for-app-" + ver + ".json",
                     [manifest](const HttpRequest&) { return HttpReply::with(200, "OK", manifest.dump()); });
        server.route("/pkg/" + kind + ".zip", [archive](const HttpRequest&) { return HttpReply::with(200, "OK", archive); });
    }
    Json signed_manifest(const std::string& kind, const std::string& version, const std::string& archive) {
        return {{"version", version}, {"url", server.url("/pkg/" + kind + ".zip")}, {"signature", b64(signer.sign(archive))}};
    }
    fs::path target(const std::string& kind) { return app_data() / kind / ver; }
    void install(const std::string& kind, const std::string& version) {
        write_file(target(kind) / "version.txt", version);
        write_file(target(kind) / "marker.txt", "installed");
    }
    std::vector<std::string> downloads() {
        std::vector<std::string> out;
        if (!fs::exists(app_data() / "downloads")) return out;
        for (const auto& e : fs::directory_iterator(app_data() / "downloads")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    HttpServer server;
    Signer signer;
    std::string ver;
};

TEST_F(ContentUpdate, InstallsANewerSignedPackage) {
    const std::string zip = package("functions", "1.2.4", "new");
    offer("functions", signed_manifest("functions", "1.2.4", zip), zip);
    install("functions", "1.2.3");
    LogCapture logs;
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), ok_text("1.2.4", {}, "Functions updated"));
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "new");
    EXPECT_FALSE(fs::exists(target("functions").string() + ".old"));
    // Only the manifest stays in the downloads folder.
    EXPECT_EQ(downloads(), std::vector<std::string>{"latest-functions.json"});
    EXPECT_TRUE(logs.has("INFO project::commands::updater_cmd: check functions from: " + server.url("/res/functions/for-app-" + ver + ".json")))
        << logs.dump();
    EXPECT_TRUE(logs.has("INFO project::commands::updater_cmd: found remote version: 1.2.4"));
    EXPECT_TRUE(logs.has("INFO project::commands::updater_cmd: Update the functions to version: 1.2.4"));

    const std::string i18n = package("i18n", "2", "lang");
    offer("i18n", signed_manifest("i18n", "2", i18n), i18n);
    EXPECT_EQ(route_text("updater.update_i18n", Json::object()), ok_text("2", {}, "I18N translations updated"));
    EXPECT_EQ(read_file(target("i18n") / "marker.txt"), "lang");
}

TEST_F(ContentUpdate, VersionsCompareByteByByte) {
    struct Case {
        const char* installed;  // nullptr: no version.txt
        Json remote;            // null: no "version"
        const char* content;
    };
    const Case cases[] = {
        {"1.2.3", "1.2.3", "1.2.3"},
        {"0.9", "0.10", "0.9"},
        {nullptr, nullptr, "0"},
        {"1.2.3\n", "1.2.3", "1.2.3"},
        {"1.0.0", 5, "1.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        fs::remove_all(target("functions"));
        if (c.installed) install("functions", c.installed);
        Json manifest = {{"url", server.url("/pkg/functions.zip")}};
        if (!c.remote.is_null()) manifest["version"] = c.remote;
        offer("functions", manifest, "never fetched");
        const auto before = server.requests().size();
        Json reply = {{"content", c.content}, {"message", "It's already the latest version"}, {"output_paths", Json::array()},
                      {"status", "ignored"}};
        EXPECT_EQ(route_text("updater.update_functions", Json::object()), project::thelib::json::dump(reply));
        EXPECT_EQ(server.requests().size(), before + 1);  // the manifest only
    }
}

TEST_F(ContentUpdate, RefusedPackagesChangeNothing) {
    const std::string zip = package("functions", "9", "evil");
    Signer other;
    std::string tampered = zip;
    tampered[tampered.size() / 2] ^= 1;
    std::string forged_comment = signer.sign(zip);
    forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");
    struct Case {
        const char* name;
        Json manifest;
        std::string served;
        std::string error;
    };
    const std::string url = server.url("/pkg/functions.zip");
    const Case cases[] = {
        {"unsigned", {{"version", "9"}, {"url", url}}, zip, "Package signature missing"},
        {"tampered archive", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign(zip))}}, tampered,
         "Package signature is not valid"},
        {"another key", {{"version", "9"}, {"url", url}, {"signature", b64(other.sign(zip))}}, zip,
         "Package signature is not valid"},
        {"tampered trusted comment", {{"version", "9"}, {"url", url}, {"signature", b64(forged_comment)}}, zip,
         "Package signature is not valid"},
        {"signature not Base64", {{"version", "9"}, {"url", url}, {"signature", "%%%"}}, zip, "Package signature is not valid"},
        // A whole, valid archive under the signature of another one: only the signature stops it.
        {"signed for another package", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign(package("functions", "9", "other")))}},
         zip, "Package signature is not valid"},
        {"no url", {{"version", "9"}}, zip, "Invalid functions.json, missing url"},
        {"archive without its top folder", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign(package("other", "9", "x")))}},
         package("other", "9", "x"), "The package holds no \"functions\" folder"},
        {"not an archive", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign("plain text"))}}, "plain text", "*"},
    };
    install("functions", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer("functions", c.manifest, c.served);
        LogCapture logs;
        const std::string got = route_text("updater.update_functions", Json::object());
        if (c.error == "*") EXPECT_TRUE(got.starts_with("error: Failed to read zip archive")) << got;
        else EXPECT_EQ(got, error_text(c.error));
        // Not a byte of a wrongly signed package is unpacked.
        if (c.error.starts_with("Package signature")) {
            EXPECT_EQ(logs.count("unpacking"), 0u) << logs.dump();
        }
        EXPECT_FALSE(fs::exists(app_data() / "downloads" / "functions_new"));
        EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
        EXPECT_EQ(read_file(target("functions") / "version.txt"), "1");
        EXPECT_FALSE(fs::exists(app_data() / "downloads" / "functions.zip"));
    }
    // The legacy signature form verifies.
    offer("functions", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign(zip, true))}}, zip);
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), ok_text("9", {}, "Functions updated"));
}

TEST_F(ContentUpdate, APackageRelabelledAsNewerIsRefused) {
    // An older package, validly signed, offered under a newer version.
    const std::string older = package("functions", "1.5", "older");
    offer("functions", signed_manifest("functions", "2.0", older), older);
    install("functions", "1.9");
    EXPECT_EQ(route_text("updater.update_functions", Json::object()),
              error_text("The package is not version 2.0: it holds version 1.5"));
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
    EXPECT_EQ(read_file(target("functions") / "version.txt"), "1.9");
    EXPECT_EQ(downloads(), std::vector<std::string>{"latest-functions.json"});
    // A package without version.txt is refused as well.
    const std::string bare = build_zip({{"functions/", ""}, {"functions/marker.txt", "bare"}});
    offer("functions", signed_manifest("functions", "2.0", bare), bare);
    EXPECT_EQ(route_text("updater.update_functions", Json::object()),
              error_text("The package is not version 2.0: it holds version 0"));
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
}

TEST_F(ContentUpdate, AnOversizedManifestIsRefusedAndNotKept) {
    install("functions", "1");
    write_file(app_data() / "downloads" / "latest-functions.json", R"({"version":"1"})");
    const std::string big = R"({"version":"2","pad":")" + std::string((1 << 20) + 10, 'x') + "\"}";
    server.route("/res/functions/for-app-" + ver + ".json", [big](const HttpRequest&) { return HttpReply::with(200, "OK", big); });
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), error_text("the functions manifest is larger than 1 MiB"));
    // The earlier manifest stays; nothing of the oversized one does.
    EXPECT_EQ(downloads(), std::vector<std::string>{"latest-functions.json"});
    EXPECT_EQ(read_file(app_data() / "downloads" / "latest-functions.json"), R"({"version":"1"})");
    // Without a Content-Length the cap holds as well.
    server.route("/res/i18n/for-app-" + ver + ".json", [big](const HttpRequest&) {
        HttpReply r{{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big}};
        return r;
    });
    EXPECT_EQ(route_text("updater.update_i18n", Json::object()), error_text("the i18n manifest is larger than 1 MiB"));
    EXPECT_EQ(downloads(), std::vector<std::string>{"latest-functions.json"});
}

TEST_F(ContentUpdate, AnUnreadableInstalledVersionFails) {
    offer("functions", {{"version", "9"}, {"url", server.url("/pkg/functions.zip")}}, "never fetched");
    fs::create_directories(target("functions") / "version.txt");
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), error_text("Is a directory (os error 21)"));
    EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
}

TEST_F(ContentUpdate, LeftoversOfAKilledRunAreCleared) {
    const fs::path dl = app_data() / "downloads";
    const std::string zip = package("functions", "2", "new");
    offer("functions", signed_manifest("functions", "2", zip), zip);
    struct Case {
        const char* name;
        bool installed;  // the target is there
    } cases[] = {{"killed while the old copy was removed", true}, {"killed between the two renames", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app_data());
        install("functions", "2");
        // What a kill leaves: the downloaded archive, a partial unpack, a tree set
        // aside and a temporary file of a process that is gone.
        write_file(dl / "functions.zip", zip);
        write_file(dl / "functions.zip.quillmarsh-2147483646-0123456789ab.tmp", "partial");
        write_file(dl / "functions_new" / "functions" / "marker.txt", "half");
        fs::create_directories(target("functions").string() + ".old");
        if (c.installed) write_file(target("functions").string() + ".old/marker.txt", "partial old copy");
        else fs::rename(target("functions"), target("functions").string() + ".old");
        const std::string got = route_text("updater.update_functions", Json::object());
        EXPECT_NE(got.find("\"status\":\"ignored\""), std::string::npos) << got;
        EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
        EXPECT_FALSE(fs::exists(target("functions").string() + ".old"));
        EXPECT_EQ(downloads(), std::vector<std::string>{"latest-functions.json"});
    }
    // The start-up does the same for a copy set aside.
    fs::rename(target("functions"), target("functions").string() + ".old");
    project::commands::updater_cmd::recover_installed_copies();
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
    EXPECT_FALSE(fs::exists(target("functions").string() + ".old"));
}

TEST_F(ContentUpdate, TheStartUpPutsBackACopyLeftAsideUnderTheRealVersion) {
    // The console's version line, as it names the versioned copies.
    const std::string version = project::app::package::kVersion;
    const fs::path copy = app_data() / "functions" / ("v" + version.substr(0, version.find('.', version.find('.') + 1)));
    // A kill between the two renames of a swap leaves only the copy set aside.
    write_file(copy.string() + ".old/version.txt", "1");
    write_file(copy.string() + ".old/marker.txt", "installed");
    write_file(app_data() / "settings" / "placeholder", "");
    const auto run = run_ipc({}, {{"SHELL", "/bin/false"}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(read_file(copy / "marker.txt"), "installed") << run.stderr_text;
    EXPECT_FALSE(fs::exists(copy.string() + ".old"));
    EXPECT_FALSE(fs::exists(app_data() / "functions" / "vunknown"));
}

// An old copy that cannot be removed (an immutable file inside) is moved out
// of the way with a warning that names it; the update goes on, and so do the
// later ones.
TEST_F(ContentUpdate, AnOldCopyThatCannotBeRemovedBlocksNoUpdate) {
    install("functions", "1");
    write_file(target("functions").string() + ".old/stuck.txt", "stuck");
    Immutable aside(target("functions").string() + ".old/stuck.txt");
    if (!aside.set()) GTEST_SKIP() << "files cannot be made immutable here";
    Immutable installed(target("functions") / "marker.txt");
    ASSERT_TRUE(installed.set());

    for (const std::string version : {"2", "3"}) {
        SCOPED_TRACE(version);
        const std::string zip = package("functions", version, "new " + version);
        offer("functions", signed_manifest("functions", version, zip), zip);
        LogCapture logs;
        EXPECT_EQ(route_text("updater.update_functions", Json::object()), ok_text(version, {}, "Functions updated"));
        EXPECT_EQ(read_file(target("functions") / "marker.txt"), "new " + version);
        EXPECT_FALSE(fs::exists(target("functions").string() + ".old"));
        EXPECT_FALSE(fs::exists(app_data() / "downloads" / "functions_new"));
        if (version == "2") {
            // Both the leftover and the replaced copy were in the way; each warning names its path.
            EXPECT_EQ(logs.count("Failed to remove \"" + target("functions").string() + ".old\": Operation not permitted"), 1u)
                << logs.dump();
            EXPECT_EQ(logs.count("Failed to remove the existing functions directory: Operation not permitted"), 1u) << logs.dump();
        }
    }
    EXPECT_EQ(read_file(target("functions").string() + ".old.stuck-1/stuck.txt"), "stuck");
    EXPECT_EQ(read_file(app_data() / "downloads" / "functions_new.stuck-1" / "functions" / "marker.txt"), "installed");
}

TEST_F(ContentUpdate, TheBytesCheckedAreTheBytesUnpacked) {
    const std::string zip = package("functions", "2", "signed");
    offer("functions", signed_manifest("functions", "2", zip), zip);
    install("functions", "1");
    const fs::path downloads = app_data() / "downloads";
    fs::create_directories(downloads);
    // Of the same size, so that the read that finds the end still finds it there.
    const std::string unsigned_zip = package("functions", "2", "forged");
    ASSERT_EQ(unsigned_zip.size(), zip.size());
    bool rewritten = false;
    // The archive is rewritten in place the moment its reader reaches its
    // end, before that read returns: whatever is checked or unpacked after
    // that must be what was read.
    auto held = HeldFileEvents::watch(downloads.string(), FAN_ACCESS_PERM, [&](const HeldFileEvents::Event& e) {
        if (rewritten || !e.at_end || fs::path(e.path).filename() != "functions.zip") return;
        std::ofstream(e.path, std::ios::binary | std::ios::trunc) << unsigned_zip;
        rewritten = true;
    });
    if (!held) GTEST_SKIP() << "no fanotify permission events here (needs CAP_SYS_ADMIN)";
    LogCapture logs;
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), ok_text("2", {}, "Functions updated"));
    held.reset();
    EXPECT_TRUE(rewritten) << logs.dump();
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "signed");
}

TEST_F(ContentUpdate, AWronglySignedPackageIsNeverUnpacked) {
    install("functions", "1");
    const std::string zip = package("functions", "2", "other");
    // A whole, valid archive under the signature of another one.
    offer("functions", signed_manifest("functions", "2", package("functions", "2", "signed")), zip);
    LogCapture logs;
    std::optional<bool> unpacked;
    // When the signature is refused nothing of the archive is on disk yet.
    logs.on_line([&](const std::string& line) {
        if (line.find("signature of") != std::string::npos && line.find("is not valid") != std::string::npos)
            unpacked = fs::exists(app_data() / "downloads" / "functions_new");
    });
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), error_text("Package signature is not valid"));
    ASSERT_TRUE(unpacked.has_value()) << logs.dump();
    EXPECT_FALSE(*unpacked);
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
}

TEST_F(ContentUpdate, CredentialsOfTheServerStayOutOfTheLogs) {
    const std::string port = server.url("").substr(server.url("").rfind(':') + 1);
    setenv("QUILLMARSH_RELEASE_SERVER", ("http://user:s3cret@127.0.0.1:" + port).c_str(), 1);
    offer("functions", {{"version", "0"}}, "never fetched");
    LogCapture logs;
    const std::string got = route_text("updater.update_functions", Json::object());
    EXPECT_NE(got.find("\"status\":\"ignored\""), std::string::npos) << got;
    EXPECT_TRUE(logs.has("INFO project::commands::updater_cmd: check functions from: http://***@127.0.0.1:" + port +
                         "/res/functions/for-app-" + ver + ".json"))
        << logs.dump();
    EXPECT_EQ(logs.count("s3cret"), 0u) << logs.dump();
}

// A refused server setting is named in the reply and both error lines with
// its user-info and query values masked.
TEST_F(ContentUpdate, ARefusedServerSettingKeepsItsCredentialsOut) {
    struct Case {
        const char* server;
        const char* error;
    } cases[] = {
        {"http://user:s3cret@example.com", "the release server address must use https: http://***@example.com"},
        {"https://user:s3cret@example.com/?token=t0ken",
         "the release server address must not hold a query or fragment: https://***@example.com/?token=***"},
        {"https://example.com/#t0ken", "the release server address must not hold a query or fragment: https://example.com/#***"},
        {"http:/user:s3cret@example.com", "the release server address must use https: http:/***@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        const auto run = run_ipc({action_request(1, "updater.update_functions", Json::object())},
                                 {{"QUILLMARSH_RELEASE_SERVER", c.server}, {"SHELL", "/bin/false"}});
        EXPECT_EQ(run.by_id(1), Json({{"id", 1}, {"err", c.error}}));
        for (const char* secret : {"s3cret", "t0ken"}) EXPECT_EQ(run.stderr_text.find(secret), std::string::npos) << run.stderr_text;
        EXPECT_NE(run.stderr_text.find(std::string("Failed do action `updater.update_functions`: ") + c.error), std::string::npos)
            << run.stderr_text;
        EXPECT_NE(run.stderr_text.find("Failed to call action: updater.update_functions"), std::string::npos) << run.stderr_text;
    }
}

TEST_F(ContentUpdate, ASwapRefusedByAReadOnlyParentKeepsTheInstalledCopy) {
    const std::string zip = package("functions", "2", "new");
    offer("functions", signed_manifest("functions", "2", zip), zip);
    install("functions", "1");
    auto got = with_read_only(target("functions").parent_path().string(),
                              [] { return route_text("updater.update_functions", Json::object()); });
    if (!got) GTEST_SKIP() << "no read-only view of a folder can be made here";
    // The read-only view is a mount of its own, so the exchange may be refused as crossing devices.
    const std::string step = "error: Failed to rename \"" + (app_data() / "downloads" / "functions_new" / "functions").string() +
                             "\" to \"" + target("functions").string() + "\": ";
    EXPECT_TRUE(*got == step + "Read-only file system (os error 30)" || *got == step + "Permission denied (os error 13)" ||
                *got == step + "Invalid cross-device link (os error 18)")
        << *got;
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
    EXPECT_EQ(read_file(target("functions") / "version.txt"), "1");
    EXPECT_FALSE(fs::exists(target("functions").string() + ".old"));
    EXPECT_EQ(downloads(), std::vector<std::string>{"latest-functions.json"});
}

TEST_F(ContentUpdate, ServerFailuresAndOneRunAtATime) {
    EXPECT_EQ(route_text("updater.update_i18n", Json::object()),
              error_text("404 Not Found. URL: " + server.url("/res/i18n/for-app-" + ver + ".json")));
    server.route("/res/i18n/for-app-" + ver + ".json", [](const HttpRequest&) { return HttpReply::with(200, "OK", "{nope"); });
    EXPECT_TRUE(route_text("updater.update_i18n", Json::object()).starts_with("error: Failed to parse the data json: "));

    // A manifest that takes a while keeps the first run busy.
    server.route("/res/functions/for-app-" + ver + ".json", [](const HttpRequest&) {
        HttpReply r = HttpReply::with(200, "OK", R"({"version":"0"})");
        r.pause = std::chrono::milliseconds(400);
        return r;
    });
    auto first = std::async(std::launch::async, [] { return route_text("updater.update_functions", Json::object()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), error_text("An update is already running"));
    EXPECT_TRUE(first.get().find("\"status\":\"ignored\"") != std::string::npos);
}

TEST_F(ContentUpdate, AStalledPackageDownloadFailsAndTheNextRunGoes) {
    ShortStall stall;
    const std::string zip = package("functions", "1.2.4", "new");
    offer("functions", signed_manifest("functions", "1.2.4", zip), zip);
    install("functions", "1.2.3");
    server.route("/pkg/functions.zip", [](const HttpRequest&) {
        HttpReply r{{"HTTP/1.1 200 OK\r\nContent-Length: 4809221\r\n\r\n" + std::string(1000000, 'x')}};
        r.hold = std::chrono::seconds(60);
        return r;
    });
    EXPECT_EQ(route_text("updater.update_functions", Json::object()),
              error_text("The transfer stalled: less than 1024 bytes a second arrived for 1 second (1000000 of 4809221 bytes "
                         "received)"));
    EXPECT_EQ(downloads(), std::vector<std::string>{"latest-functions.json"});
    EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
    // The run is over: the next one is not refused as running, and installs.
    offer("functions", signed_manifest("functions", "1.2.4", zip), zip);
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), ok_text("1.2.4", {}, "Functions updated"));
}

TEST_F(ContentUpdate, WindowsInstallerIsAPlainDownload) {
    EXPECT_EQ(route_text("updater.download_app_windows_installer", Json::object()), error_text("`version` is required"));
    EXPECT_EQ(route_text("updater.download_app_windows_installer", {{"version", nullptr}}),
              error_text("`version` must be a string"));
    server.route("/app/v1.2.3/Quillmarsh_1.2.3_x64-setup.exe", [](const HttpRequest&) { return HttpReply::with(200, "OK", "MZ"); });
    const std::string file = (app_data() / "downloads" / "quillmarsh-installer.exe").string();
    EXPECT_EQ(route_text("updater.download_app_windows_installer", {{"version", "1.2.3"}}),
              ok_text(file, {}, "Installer downloaded"));
    EXPECT_EQ(read_file(file), "MZ");
    EXPECT_EQ(route_text("updater.download_app_windows_installer", {{"version", "9.9.9"}}),
              error_text("404 Not Found. URL: " + server.url("/app/v9.9.9/Quillmarsh_9.9.9_x64-setup.exe")));
    // The version stays one path component under the installer folder.
    const auto before = server.requests().size();
    for (const char* v : {"../../x", "1.2.3/../../x", "..", "", "1.2.3?x=1", "1 2", "%2e%2e"}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(route_text("updater.download_app_windows_installer", {{"version", v}}),
                  error_text("`version` must be a plain version text such as 1.2.3"));
    }
    EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
