// The application's own update: the .tar.gz reader, the download with its
// events and signature, and the install that swaps the trees, against a
// loopback release server with a throw-away key pair.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "app/app_update.h"
#include "http_server.h"
#include "minisign_signer.h"
#include "read_only.h"
#include "test_env.h"
#include "thelib/archive/tar.h"

using namespace testsupport;
namespace au = project::app::app_update;

namespace {

// Runs tar over `top` inside `dir` with extra options; answers the archive's bytes.
std::string pack(const fs::path& dir, const std::string& top, const std::string& options = "") {
    // The archive is written beside top rather than inside it, and it is removed once read, so the
    // next pack starts clean.
    const fs::path out = dir / "packed.tar.gz";
    // options are inserted unquoted, so callers can pass their own quoted arguments, such as the
    // --transform expression.
    const std::string cmd = "tar -czf '" + out.string() + "' " + options + " -C '" + dir.string() + "' '" + top + "'";
    // This uses EXPECT and not ASSERT because gtest's fatal assertions need a void function, and
    // this one returns the bytes.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string bytes = read_file(out);
    fs::remove(out);
    return bytes;
}

void make_program(const fs::path& path) {
    write_file(path, "#!/bin/sh\n");
    // Mode 0744 gives the owner the execute bit, which the unpack and install checks look for
    // afterwards.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A release tree: the program, resources and release.json.
void make_tree(const fs::path& tree, const std::string& version, const std::string& marker, bool program = true) {
    fs::create_directories(tree / "resources");
    // program is false only to build an archive that the install must refuse for lacking the
    // program.
    if (program) make_program(tree / "quillmarsh");
    write_file(tree / "resources" / "marker.txt", marker);
    // The tree manifest records platform and version; the install tests rely on it to reject a
    // mismatched version or a tree that no archive made.
    write_file(tree / au::kTreeManifest, Json{{"platform", au::platform_key()}, {"version", version}}.dump());
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(TarGz, UnpacksGnuAndPaxArchivesWithModes) {
    TempDir dir;
    // A 150-character folder name does not fit the 100-byte name field of a plain tar header, so
    // each format must store it through its own long-name extension.
    const std::string long_name(150, 'n');
    fs::create_directories(dir / "top" / "sub" / long_name);
    write_file(dir / "top" / "sub" / long_name / "deep.txt", "deep");
    write_file(dir / "top" / "plain.txt", "plain");
    make_program(dir / "top" / "run");
    fs::create_directories(dir / "top" / "empty");
    for (const char* format : {"--format=gnu", "--format=posix"}) {
        SCOPED_TRACE(format);
        write_file(dir / "a.tar.gz", pack(dir.path(), "top", format));
        const fs::path out = dir / "out";
        fs::remove_all(out);
        // The 1 drops the leading top folder, as the check below that out/top is absent confirms.
        auto st = project::thelib::tar::extract_tar_gz((dir / "a.tar.gz").string(), out.string(), 1);
        ASSERT_TRUE(st) << st.error();
        EXPECT_EQ(read_file(out / "sub" / long_name / "deep.txt"), "deep");
        EXPECT_EQ(read_file(out / "plain.txt"), "plain");
        EXPECT_TRUE(fs::is_directory(out / "empty"));
        // The owner's execute bits must survive unpacking, and the plain file must gain none.
        EXPECT_EQ(mode_of(out / "run") & 0700, 0700u);
        EXPECT_EQ(mode_of(out / "plain.txt") & 0111, 0u);
        EXPECT_FALSE(fs::exists(out / "top"));
    }
    // Without strip the top folder stays.
    write_file(dir / "b.tar.gz", pack(dir.path(), "top"));
    ASSERT_TRUE(project::thelib::tar::extract_tar_gz((dir / "b.tar.gz").string(), (dir / "kept").string()));
    EXPECT_EQ(read_file(dir / "kept" / "top" / "plain.txt"), "plain");
}

TEST(TarGz, RefusesWhatItCannotUnpackSafely) {
    TempDir dir;
    fs::create_directories(dir / "top");
    // A large body makes the half-length cut land inside the compressed data, not in the gzip
    // header.
    write_file(dir / "top" / "file.txt", std::string(100000, 'x'));
    const std::string good = pack(dir.path(), "top");
    // The link points at an absolute path outside any output, so the extractor must refuse it, and
    // no etc folder may appear.
    fs::create_symlink("/etc/passwd", dir / "top" / "link");
    const std::string with_link = pack(dir.path(), "top");
    fs::remove(dir / "top" / "link");
    // An entry named with ".." stays inside the output.
    const std::string dotdot = pack(dir.path(), "top", "--transform='s,^top/file.txt,top/../../escape.txt,'");
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: unpacks
    } cases[] = {
        {"a link", with_link, "Unsupported tar entry"},
        {"cut short", good.substr(0, good.size() / 2), "ends early"},
        {"not gzip", "plain text, not an archive", "Invalid gzip data"},
        {"dot-dot name", dotdot, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "c.tar.gz", c.bytes);
        const fs::path out = dir / "sandbox" / "out";
        // The sandbox is cleared for each case, and out sits one level inside it, so a write just
        // above the output would be noticed.
        fs::remove_all(dir / "sandbox");
        auto st = project::thelib::tar::extract_tar_gz((dir / "c.tar.gz").string(), out.string());
        if (!c.error) {
            ASSERT_TRUE(st) << st.error();
            EXPECT_FALSE(fs::exists(dir / "sandbox" / "escape.txt"));
            EXPECT_FALSE(fs::exists(dir / "escape.txt"));
            EXPECT_EQ(read_file(out / "top" / "escape.txt"), std::string(100000, 'x'));
            continue;
        }
        ASSERT_FALSE(st);
        // Only a fragment of each error message is matched.
        EXPECT_NE(st.error().find(c.error), std::string::npos) << st.error();
        EXPECT_FALSE(fs::exists(dir / "etc"));
    }
}

class AppUpdate : public FreshHome {
protected:
    // Every test points the settings at the loopback server and trusts only this test's signer.
    // The installed tree starts at 0.7.1 with the marker old.
    void SetUp() override {
        FreshHome::SetUp();
        settings.server = server.url("");
        settings.pubkey = signer.public_key_setting();
        tree = install_root.path() / "quillmarsh-tree";
        exe = (tree / "quillmarsh").string();
        make_tree(tree, "0.7.1", "old");
    }

    // A release archive of a tree holding `version`.
    std::string archive(const std::string& version, const std::string& marker = "new", bool program = true) {
        TempDir work;
        // The folder name stays fixed whatever the version, so the version lives only in the tree
        // manifest. This is what lets a 0.7.5 tree pose as the 0.8.0 release.
        make_tree(work / "quillmarsh-0.8.0", version, marker, program);
        return pack(work.path(), "quillmarsh-0.8.0");
    }
    // Offers `served` as the release's archive, signed as `signature` says.
    void offer(const std::string& served, const std::string& signature, const std::string& version = "0.8.0") {
        Json platforms = {{au::platform_key(), {{"url", server.url("/app/release.tar.gz")}}}};
        // An empty signature leaves the field out entirely, which download reports as a missing
        // signature.
        if (!signature.empty()) platforms[au::platform_key()]["signature"] = signature;
        const Json manifest = {{"version", version}, {"notes", "Faster"}, {"pub_date", "2026-12-01T00:00:00Z"},
                               {"platforms", platforms}};
        // Each offer replaces both routes. The lambdas capture by value because they run after
        // offer returns.
        server.route("/latest/app.json", [manifest](const HttpRequest&) { return HttpReply::with(200, "OK", manifest.dump()); });
        server.route("/app/release.tar.gz", [served](const HttpRequest&) { return HttpReply::with(200, "OK", served); });
    }
    au::Release found() {
        // The check runs against the installed 0.7.1. r is a Result holding an optional Release,
        // so a failure and no-release-found both fail the expectation.
        auto r = au::check(settings, "0.7.1");
        EXPECT_TRUE(r && *r) << (r ? "no release" : r.error());
        // An empty Release is returned on failure so that the test can go on and report later
        // mismatches.
        return r && *r ? **r : au::Release{};
    }
    void expect_old_tree_intact() {
        EXPECT_EQ(read_file(tree / "resources" / "marker.txt"), "old");
        EXPECT_EQ(Json::parse(read_file(tree / au::kTreeManifest))["version"], "0.7.1");
        // Any leftover .new or .old sibling would show a swap that was started but not finished.
        EXPECT_FALSE(fs::exists(tree.string() + ".new"));
        EXPECT_FALSE(fs::exists(tree.string() + ".old"));
    }
    fs::path downloaded() const { return app_data() / "downloads" / au::kArchiveName; }

    HttpServer server;
    Signer signer;
    project::app::release::Settings settings;
    TempDir install_root;
    fs::path tree;
    std::string exe;
};

TEST_F(AppUpdate, ChecksDownloadsAndInstallsASignedRelease) {
    const std::string bytes = archive("0.8.0");
    offer(bytes, b64(signer.sign(bytes)));
    const au::Release release = found();
    EXPECT_EQ(release.to_json(), Json::parse(R"({"version":"0.8.0","currentVersion":"0.7.1","notes":"Faster","date":"2026-12-01T00:00:00Z"})"));
    EXPECT_EQ(release.url, server.url("/app/release.tar.gz"));

    std::vector<std::string> events;
    std::optional<std::uint64_t> length;
    std::uint64_t progressed = 0;
    // The three handlers receive the start with the announced length, the size of each received
    // chunk, and the finish.
    au::DownloadEvents handlers{[&](std::optional<std::uint64_t> n) { events.push_back("Started"), length = n; },
                                [&](std::size_t n) { progressed += n; },
                                [&] { events.push_back("Finished"); }};
    auto path = au::download(settings, release, handlers);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, downloaded().string());
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Finished"}));
    // The announced length and the summed progress must both equal the served archive's size.
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(progressed, bytes.size());
    // Downloading alone must not touch the installed tree.
    expect_old_tree_intact();

    auto st = au::install(settings, release, *path, exe);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(read_file(tree / "resources" / "marker.txt"), "new");
    EXPECT_EQ(Json::parse(read_file(tree / au::kTreeManifest))["version"], "0.8.0");
    // The swapped-in program must keep its owner execute bit.
    EXPECT_EQ(mode_of(tree / "quillmarsh") & 0100, 0100u);
    EXPECT_FALSE(fs::exists(tree.string() + ".new"));
    EXPECT_FALSE(fs::exists(tree.string() + ".old"));
    // A successful install removes the downloaded archive.
    EXPECT_FALSE(fs::exists(downloaded()));
}

TEST_F(AppUpdate, RefusedReleasesLeaveTheInstalledTree) {
    const std::string bytes = archive("0.8.0");
    std::string tampered = bytes;
    // Flipping one bit keeps the length but breaks the signature.
    tampered[tampered.size() / 2] ^= 1;
    Signer other;
    std::string forged_comment = signer.sign(bytes);
    // Only the trusted comment is changed, which the signature also covers. The 11 is the length
    // of timestamp:1.
    forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");
    const std::string older = archive("0.7.5"), no_program = archive("0.8.0", "new", false);
    struct Case {
        const char* name;
        std::string served, signature, error;
        // For these cases the signature is good, so only the install's own checks can refuse the
        // release.
        bool downloads = false;  // refused only at install
    } cases[] = {
        {"unsigned", bytes, "", "Release signature missing"},
        {"tampered archive", tampered, b64(signer.sign(bytes)), "Release signature is not valid"},
        {"another key", bytes, b64(other.sign(bytes)), "Release signature is not valid"},
        {"tampered trusted comment", bytes, b64(forged_comment), "Release signature is not valid"},
        {"signature not Base64", bytes, "%%%", "Release signature is not valid"},
        {"signed for another release", bytes, b64(signer.sign(archive("0.8.0", "other"))), "Release signature is not valid"},
        {"older tree under a newer version", older, b64(signer.sign(older)), "The release archive is not version 0.8.0", true},
        {"no program", no_program, b64(signer.sign(no_program)), "The release archive holds no program \"quillmarsh\"", true},
        {"not an archive", "plain", b64(signer.sign("plain")), "Invalid gzip data", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.served, c.signature);
        const au::Release release = found();
        auto path = au::download(settings, release);
        if (!c.downloads) {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), c.error);
            // A refused download leaves no archive behind.
            EXPECT_FALSE(fs::exists(downloaded()));
        } else {
            ASSERT_TRUE(path) << path.error();
            auto st = au::install(settings, release, *path, exe);
            ASSERT_FALSE(st);
            EXPECT_NE(st.error().find(c.error), std::string::npos) << st.error();
            // A refused release is not kept for a later install.
            EXPECT_FALSE(fs::exists(downloaded()));
        }
        expect_old_tree_intact();
    }
    // An archive changed after its download is refused by the install as well.
    offer(bytes, b64(signer.sign(bytes)));
    const au::Release release = found();
    auto path = au::download(settings, release);
    ASSERT_TRUE(path) << path.error();
    // A whole, valid archive, so that only the signature can stop it.
    write_file(*path, archive("0.8.0", "swapped"));
    auto st = au::install(settings, release, *path, exe);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Release signature is not valid");
    expect_old_tree_intact();
}

TEST_F(AppUpdate, DownloadFailuresLeaveNoFile) {
    const std::string bytes = archive("0.8.0");
    offer(bytes, b64(signer.sign(bytes)));
    au::Release release = found();
    // A missing path on the same server must fail with the server's 404 status in the message.
    release.url = server.url("/app/missing.tar.gz");
    auto path = au::download(settings, release);
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().find("404 Not Found"), std::string::npos) << path.error();
    // Without a URL there is no archive for this platform, and the error names the version and the
    // platform key.
    release.url.clear();
    path = au::download(settings, release);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "The release 0.8.0 has no archive for " + au::platform_key());
    EXPECT_FALSE(fs::exists(downloaded()));
}

TEST_F(AppUpdate, AStalledDownloadFailsLeavesNothingAndTheNextOneRuns) {
    ShortStall stall;
    const std::string bytes = archive("0.8.0");
    offer(bytes, b64(signer.sign(bytes)));
    const au::Release release = found();
    // The headers and 1,000,000 of 4,809,221 bytes, then nothing on an open connection.
    server.route("/app/release.tar.gz", [](const HttpRequest&) {
        HttpReply r{{"HTTP/1.1 200 OK\r\nContent-Length: 4809221\r\n\r\n" + std::string(1000000, 'x')}};
        // The connection is held open for 60 seconds, well beyond the 15-second bound checked
        // below, so only stall detection can end the download in time.
        r.hold = std::chrono::seconds(60);
        return r;
    });
    std::vector<std::string> events;
    au::DownloadEvents handlers{[&](std::optional<std::uint64_t>) { events.push_back("Started"); }, [](std::size_t) {},
                                [&] { events.push_back("Finished"); }};
    const auto start = std::chrono::steady_clock::now();
    auto path = au::download(settings, release, handlers);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_FALSE(path);
    // The message names the stall threshold, the one-second window and how many bytes arrived out
    // of the announced length.
    EXPECT_EQ(path.error(), "Failed to download the release: The transfer stalled: less than 1024 bytes a second arrived "
                            "for 1 second (1000000 of 4809221 bytes received)");
    // A failed download never sends the finish event.
    EXPECT_EQ(events, std::vector<std::string>{"Started"});
    // Neither the archive nor its temporary is left in the downloads folder.
    EXPECT_TRUE(fs::is_empty(app_data() / "downloads"));
    expect_old_tree_intact();

    // Offering again replaces the stalling route, which shows that no state from the failed
    // attempt blocks the next one.
    offer(bytes, b64(signer.sign(bytes)));
    path = au::download(settings, release);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(*path), bytes);
}

TEST_F(AppUpdate, ARedirectElsewhereIsNamed) {
    const std::string bytes = archive("0.8.0");
    offer(bytes, b64(signer.sign(bytes)));
    // The second server listens at a different address, so the redirect leads away from the
    // release server.
    HttpServer elsewhere;
    elsewhere.route("/release.tar.gz", [bytes](const HttpRequest&) { return HttpReply::with(200, "OK", bytes); });
    const std::string target = elsewhere.url("/release.tar.gz");
    server.route("/app/release.tar.gz", [target](const HttpRequest&) {
        // A 302 response with an empty body and a Location header pointing to the other server.
        return HttpReply::with(302, "Found", "", {"Location: " + target});
    });
    auto path = au::download(settings, found());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "The release server redirected to " + target + ", which is not allowed");
    EXPECT_FALSE(fs::exists(downloaded()));
}

TEST_F(AppUpdate, OnlyAWritableReleaseTreeInstalls) {
    const std::string bytes = archive("0.8.0");
    offer(bytes, b64(signer.sign(bytes)));
    const au::Release release = found();
    auto path = au::download(settings, release);
    ASSERT_TRUE(path) << path.error();

    // A tree that no release archive made (a build folder, say) is never replaced.
    fs::remove(tree / au::kTreeManifest);
    auto st = au::install(settings, release, *path, exe);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("was not unpacked from a release archive"), std::string::npos) << st.error();
    EXPECT_EQ(read_file(tree / "resources" / "marker.txt"), "old");
    // The manifest is restored so that only writability decides the next install.
    make_tree(tree, "0.7.1", "old");

    // A read-only installation, as the system's package manager leaves one.
    auto text = with_read_only(install_root.str(), [&] {
        auto refused = au::install(settings, release, *path, exe);
        return refused ? std::string("installed") : refused.error();
    }, {tree.string()});
    if (!text) GTEST_SKIP() << "no read-only view of a folder can be made here";
    EXPECT_NE(text->find("is not writable"), std::string::npos) << *text;
    expect_old_tree_intact();
    // Unlike a refused release, an unwritable tree keeps the downloaded archive for a later
    // install.
    EXPECT_TRUE(fs::exists(*path));
}

TEST(AppUpdateManifest, ReadsThePlatformArchiveAndNotesByLanguage) {
    const std::string key = au::platform_key();
    // Notes may be an object keyed by language, and entries for other platforms are ignored.
    auto r = au::read_manifest(
        Json{{"version", "0.8.0"},
             {"notes", {{"en", "Faster"}, {"zh", "更快"}}},
             {"platforms", {{key, {{"url", "https://x/a.tar.gz"}, {"signature", "c2ln"}}}, {"windows-x86_64", {{"url", "w"}}}}}}
            .dump(),
        "0.7.1");
    ASSERT_TRUE(r && *r) << (r ? "none" : r.error());
    EXPECT_EQ((*r)->url, "https://x/a.tar.gz");
    EXPECT_EQ((*r)->signature, "c2ln");
    EXPECT_EQ((*r)->notes["zh"], "更快");
    // A manifest without this platform still yields a Release, with an empty URL, which download
    // later reports as having no archive.
    auto other = au::read_manifest(R"({"version":"0.8.0","platforms":{"windows-x86_64":{"url":"w"}}})", "0.7.1");
    ASSERT_TRUE(other && *other);
    EXPECT_EQ((*other)->url, "");
    // Wrong JSON types fail the read: platforms as an array, a note as a number, or a URL as a
    // number.
    for (const std::string& bad : {std::string(R"({"version":"0.8.0","platforms":[]})"), std::string(R"({"version":"0.8.0","notes":{"en":1}})"),
                                  R"({"version":"0.8.0","platforms":{")" + key + R"(":{"url":3}}})"})
        EXPECT_FALSE(au::read_manifest(bad, "0.7.1")) << bad;
}
