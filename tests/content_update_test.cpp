// Content updates against a loopback release server with a throw-away key pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "command_check.h"
#include "http_server.h"
#include "log_capture.h"
#include "minisign_signer.h"
#include "read_only.h"
#include "test_env.h"
#include "thelib/proc/sys.h"
#include "zip_builder.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace testsupport;

namespace {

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
        {"no url", {{"version", "9"}}, zip, "Invalid functions.json, missing url"},
        {"archive without its top folder", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign(package("other", "9", "x")))}},
         package("other", "9", "x"), "No such file or directory (os error 2)"},
        {"not an archive", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign("plain text"))}}, "plain text", "*"},
    };
    install("functions", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer("functions", c.manifest, c.served);
        const std::string got = route_text("updater.update_functions", Json::object());
        if (c.error == "*") EXPECT_TRUE(got.starts_with("error: Failed to read zip archive")) << got;
        else EXPECT_EQ(got, error_text(c.error));
        EXPECT_EQ(read_file(target("functions") / "marker.txt"), "installed");
        EXPECT_EQ(read_file(target("functions") / "version.txt"), "1");
        EXPECT_FALSE(fs::exists(app_data() / "downloads" / "functions.zip"));
    }
    // The legacy signature form verifies.
    offer("functions", {{"version", "9"}, {"url", url}, {"signature", b64(signer.sign(zip, true))}}, zip);
    EXPECT_EQ(route_text("updater.update_functions", Json::object()), ok_text("9", {}, "Functions updated"));
}

TEST_F(ContentUpdate, ASwapRefusedByAReadOnlyParentKeepsTheInstalledCopy) {
    const std::string zip = package("functions", "2", "new");
    offer("functions", signed_manifest("functions", "2", zip), zip);
    install("functions", "1");
    auto got = with_read_only(target("functions").parent_path().string(),
                              [] { return route_text("updater.update_functions", Json::object()); });
    if (!got) GTEST_SKIP() << "no read-only view of a folder can be made here";
    EXPECT_TRUE(*got == error_text("Read-only file system (os error 30)") || *got == error_text("Permission denied (os error 13)"))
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
}

}  // namespace
