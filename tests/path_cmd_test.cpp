/*
 * Tests the path and dir.list actions and the desktop actions delete and locate. Plain actions go
 * through command_router, and whole reply texts are compared with route_text, ok_text and
 * error_text; content_of keeps only the content. Most tests hold a table pairing params with the
 * expected reply, and a second table of refusals pairing params with the error text. PathDesktop
 * instead runs a console process per batch of requests, with a stub opener and a chosen session
 * bus, and reads replies by id.
 */
#include <algorithm>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_check.h"
#include "desktop_stub.h"
#include "test_env.h"

using namespace testsupport;

namespace {

class PathCmd : public FreshWorkDir {
protected:
    void SetUp() override {
        FreshWorkDir::SetUp();
        h = home().string();
    }
    // The home directory as a string, used to build expected paths.
    std::string h;
};

// On a routing error it records a failure and returns a null Json, so the loop over the table goes
// on to the next case.
Json content_of(const std::string& action, const Json& params) {
    auto r = project::commands::command_router::route(action, params);
    EXPECT_TRUE(r) << action << " " << params.dump() << ": " << (r ? "" : r.error());
    return r ? r->content : Json();
}

// Takes the vector by value and returns a sorted copy, so comparisons ignore listing order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// "input_path" wins when it holds a string, and a null one falls back to "path", but an empty
// string is an error rather than a fallback. A dangling link reads false because existence follows
// links.
TEST_F(PathCmd, ExistsFollowsLinks) {
    write_file(dir / "f", "x");
    fs::create_symlink(dir / "f", dir / "to-f");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        Json params;
        std::string reply;
    } cases[] = {
        {{{"input_path", p("f")}}, ok_text(true)},
        {{{"path", p("to-f")}}, ok_text(true)},
        {{{"path", p("dangling")}}, ok_text(false)},
        {{{"input_path", nullptr}, {"path", p("missing")}}, ok_text(false)},
        {{{"input_path", ""}, {"path", p("f")}}, error_text("Missing value for parameter: input_path")},
        {{{"input_path", true}}, error_text("Invalid parameter: input_path")},
        {Json::array(), error_text("Missing parameter: input_path")},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text("path.exists", c.params), c.reply) << c.params.dump();
}

// Only the last suffix counts and only the extension is lower-cased: "photo.tar.GZ" gives stem
// "photo.tar". A dotfile has no extension, a trailing slash is ignored, and "/" gives three empty
// fields.
TEST_F(PathCmd, SplitLowerCasesTheExtension) {
    struct Case {
        std::string path, dir, stem, ext;
    } cases[] = {
        {"/a/B.JPG", "/a", "B", "jpg"},
        {"photo.tar.GZ", "", "photo.tar", "gz"},
        {"/a/.bashrc", "/a", ".bashrc", ""},
        {"/a/b/", "/a", "b", ""},
        {"/", "", "", ""},
        {"/x/Ünïcode.ÄÖÜ", "/x", "Ünïcode", "äöü"},
        {"/x/a.İ", "/x", "a", "i\xcc\x87"},  // full lower-casing: one letter becomes two code points
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_text("path.split", {{"file_path", c.path}}),
                  ok_text({{"dir", c.dir}, {"ext", c.ext}, {"stem", c.stem}}))
            << c.path;
    // "path" is accepted in place of "file_path".
    EXPECT_EQ(route_text("path.split", {{"path", "/q/r.s"}}), ok_text({{"dir", "/q"}, {"ext", "s"}, {"stem", "r"}}));
}

TEST_F(PathCmd, HomeRewrites) {
    struct Case {
        const char* action;
        Json paths;
        Json answer;
    } cases[] = {
        {"path.relative.with_home_dir",
         {h + "/Documents/a.txt", h, h + "a/x", h + "/b" + h + "/c", "/tmp/x"},
         {"~/Documents/a.txt", "~", "~a/x", "~/b~/c", "/tmp/x"}},
        {"path.absolute.with_home_dir",
         {"~/a/b", "~/a~/b", "~", "~bob/x", "x/~/y", ""},
         {h + "/a/b", h + "/a" + h + "/b", "~", "~bob/x", "x/~/y", ""}},
        {"path.relative.with_home_dir", Json::array(), Json::array()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_text(c.action, {{"input_paths", c.paths}}), ok_text(c.answer)) << c.paths.dump();

    struct Refusal {
        Json params;
        std::string error;
    } refusals[] = {
        {{{"input_paths", {h + "/a", 5}}}, "path must be a string: Number(5)"},
        {{{"input_paths", {Json::array({1, nullptr})}}}, "path must be a string: Array [Number(1), Null]"},
        {{{"input_paths", {{{"a", 1}}}}}, "path must be a string: Object {\"a\": Number(1)}"},
        {{{"input_paths", nullptr}}, "input_paths must be an array"},
        {{{"input_paths", "~/a"}}, "input_paths must be an array"},
        {Json::object(), "input_paths is required"},
    };
    // The same refusal table must hold for both directions.
    for (const char* action : {"path.relative.with_home_dir", "path.absolute.with_home_dir"})
        for (const auto& r : refusals)
            EXPECT_EQ(route_text(action, r.params), error_text(r.error)) << action << " " << r.params.dump();
}

TEST_F(PathCmd, ReadDescribesAPath) {
    write_file(dir / "Notes.TXT", "x");
    write_file(dir / "d/one", "1");
    write_file(dir / "d/.two", "2");
    fs::create_directories(dir / "d/three");
    // The listing flags are ignored for a file: the reply has no sub_ keys.
    EXPECT_EQ(route_text("path.read", {{"path", p("Notes.TXT")}, {"list_sub_names", true}, {"list_sub_paths", true}}),
              ok_text({{"file_ext", "txt"},
                       {"file_name", "Notes.TXT"},
                       {"file_stem", "Notes"},
                       {"is_dir", false},
                       {"is_exists", true},
                       {"is_file", true},
                       {"parent_dir", dir.string()}}));
    // A missing path is still described from its text: parent, stem "gone.tar", ext "gz", all
    // flags false.
    EXPECT_EQ(route_text("path.read", {{"file_path", p("gone.tar.gz")}}),
              ok_text({{"file_ext", "gz"},
                       {"file_name", "gone.tar.gz"},
                       {"file_stem", "gone.tar"},
                       {"is_dir", false},
                       {"is_exists", false},
                       {"is_file", false},
                       {"parent_dir", dir.string()}}));
    EXPECT_EQ(content_of("path.read", {{"path", "/"}})["file_name"], "");

    Json d = content_of("path.read", {{"path", p("d")}, {"list_sub_paths", true}, {"list_sub_names", "yes"}});
    EXPECT_EQ(d["is_dir"], true);
    EXPECT_FALSE(d.contains("sub_names"));  // a loose flag: only true counts
    EXPECT_EQ(sorted(d["sub_paths"].get<std::vector<std::string>>()),
              (std::vector<std::string>{p("d/.two"), p("d/one"), p("d/three")}));
    Json n = content_of("path.read", {{"path", p("d")}, {"list_sub_names", true}});
    EXPECT_EQ(sorted(n["sub_names"].get<std::vector<std::string>>()), (std::vector<std::string>{".two", "one", "three"}));
    EXPECT_FALSE(n.contains("sub_paths"));
    // Identity is added only when with_identity is true.
    EXPECT_FALSE(n.contains("identity"));
}

TEST_F(PathCmd, ReadGivesTheIdentityALinkLeadsTo) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directory_symlink(dir / "a", dir / "to-a");
    auto identity = [&](const char* name) {
        Json c = content_of("path.read", {{"path", p(name)}, {"with_identity", true}});
        return c.contains("identity") ? c["identity"].get<std::string>() : std::string("none");
    };
    struct stat st {};
    ASSERT_EQ(::stat(p("a").c_str(), &st), 0);
    // Identity is "st_dev:st_ino" from stat, which follows links, so "to-a" shares a's identity
    // and a missing path gets no identity key.
    EXPECT_EQ(identity("a"), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    EXPECT_EQ(identity("to-a"), identity("a"));
    EXPECT_NE(identity("b"), identity("a"));
    EXPECT_EQ(identity("gone"), "none");
}

TEST_F(PathCmd, MakeUnusedPath) {
    write_file(dir / "a.png", "x");
    // a.png and a-1.png exist, so the next free name is a-2.png. With ext "jpg", a.jpg is free,
    // while b.jpg is taken and gives b-1.jpg. No extension, or "", leaves a trailing dot.
    write_file(dir / "a-1.png", "x");
    write_file(dir / "b.jpg", "x");
    struct Case {
        Json params;
        std::string reply;
    } cases[] = {
        {{{"input_file", p("a.png")}}, ok_text(p("a-2.png"))},
        {{{"input_file", p("a.png")}, {"ext", "jpg"}}, ok_text(p("a.jpg"))},
        {{{"input_path", p("b.png")}, {"ext", "jpg"}}, ok_text(p("b-1.jpg"))},
        {{{"input_file", p("notes")}}, ok_text(p("notes."))},
        {{{"input_file", p("a.png")}, {"ext", ""}}, ok_text(p("a."))},
        {{{"input_file", p("a.png")}, {"ext", nullptr}}, error_text("ext must be a string")},
        {{{"input_file", p("a.png")}, {"ext", 1}}, error_text("ext must be a string")},
        {{{"ext", "png"}}, error_text("Missing parameter: input_file")},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text("path.make_unused_path", c.params), c.reply) << c.params.dump();
}

TEST_F(PathCmd, Join) {
    struct Case {
        Json params;
        std::string reply;
    } cases[] = {
        {{{"parts", {"/a", "b", "c.txt"}}}, ok_text("/a/b/c.txt")},
        {{{"parts", {"a", "/b"}}}, ok_text("/b")},
        {{{"parts", {"a", ""}}}, ok_text("a/")},
        {{{"parts", {"a/", "b"}}}, ok_text("a/b")},
        {{{"parts", {"a", 5, "b"}}}, ok_text("a/b")},
        {{{"parts", {7, "b"}}}, ok_text("b")},
        {{{"parts", {"only"}}}, ok_text("only")},
        {{{"parts", Json::array()}}, error_text("`parts` must not be empty")},
        {{{"parts", "a/b"}}, error_text("`parts` must be an array")},
        {{{"parts", nullptr}}, error_text("`parts` must be an array")},
        {Json::object(), error_text("`parts` is required")},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text("path.join", c.params), c.reply) << c.params.dump();
}

TEST_F(PathCmd, DirList) {
    const fs::path d = dir / "list";
    write_file(d / "a.png", "");
    write_file(d / "b.PNG", "");
    write_file(d / "cat.txt", "");
    write_file(d / ".hidden.png", "");
    write_file(d / "é.txt", "");
    fs::create_directories(d / "sub.png");
    fs::create_symlink(d / "a.png", d / "link.png");
    fs::create_directory_symlink(d / "sub.png", d / "dirlink");
    write_file(d / std::string("bad\xff.bin"), "");
    const std::string ds = d.string();
    struct Case {
        Json params;
        std::vector<std::string> names;
    } cases[] = {
        {{{"dir", ds}}, {".hidden.png", "a.png", "b.PNG", "bad\xef\xbf\xbd.bin", "cat.txt", "dirlink", "link.png", "sub.png", "é.txt"}},
        {{{"input_dir", ds}, {"pattern", "\\.png$"}, {"ignore_dir", true}}, {".hidden.png", "a.png", "link.png"}},
        // Links are neither files nor directories.
        {{{"dir", ds}, {"ignore_file", true}}, {"dirlink", "link.png", "sub.png"}},
        {{{"dir", ds}, {"pattern", "a"}}, {"a.png", "bad\xef\xbf\xbd.bin", "cat.txt"}},
        {{{"dir", ds}, {"pattern", "^\\w\\.txt$"}}, {"é.txt"}},
        {{{"dir", ds}, {"pattern", "(?i)^B"}, {"is_full_path", true}}, {ds + "/b.PNG", ds + "/bad\xef\xbf\xbd.bin"}},
        {{{"dir", p("list/a.png")}, {"pattern", "("}}, {}},
        {{{"dir", p("nowhere")}}, {}},
    };
    for (const auto& c : cases) {
        Json got = content_of("dir.list", c.params);
        ASSERT_TRUE(got.is_array()) << c.params.dump();
        EXPECT_EQ(sorted(got.get<std::vector<std::string>>()), sorted(c.names)) << c.params.dump();
    }
    struct Refusal {
        Json params;
        std::string error;
    } refusals[] = {
        {{{"dir", ds}, {"is_full_path", 1}}, "is_full_path must be a boolean"},
        {{{"dir", ds}, {"ignore_file", nullptr}}, "ignore_file must be a boolean"},
        {{{"dir", ds}, {"ignore_dir", "true"}}, "ignore_dir must be a boolean"},
        {{{"dir", ds}, {"pattern", nullptr}}, "regex `pattern` must be a string"},
        {{{"dir", ds}, {"pattern", "("}}, "missing closing parenthesis at offset 1"},
        {{{"input_dir", ""}}, "Missing value for parameter: input_dir"},
        {Json::object(), "Missing parameter: input_dir"},
    };
    for (const auto& r : refusals) EXPECT_EQ(route_text("dir.list", r.params), error_text(r.error)) << r.params.dump();
}

TEST_F(PathCmd, NewTempFilePath) {
    // Without a usable dir, paths go under ".temp" in the app data directory.
    const std::string temp = (app_data() / ".temp").string();
    // A random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    struct Case {
        Json params;
        std::string dir, ext;
    } cases[] = {
        {Json::object(), temp, "tmp"},
        {{{"dir", ""}}, temp, "tmp"},
        {{{"extension", "png"}}, temp, "png"},
        {{{"ext", ""}}, temp, ""},
        {{{"ext", "a"}, {"extension", "b"}}, temp, "a"},
        {{{"parent_dir", p("t/u")}, {"dir", p("ignored")}}, p("t/u"), "tmp"},
        {{{"dir", p("v")}}, p("v"), "tmp"},
    };
    for (const auto& c : cases) {
        Json got = content_of("path.new_temp_file_path", c.params);
        ASSERT_TRUE(got.is_string()) << c.params.dump();
        const std::string path = got.get<std::string>();
        const fs::path fp(path);
        EXPECT_EQ(fp.parent_path().string(), c.dir) << path;
        const std::string name = fp.filename().string();
        // 36 UUID characters plus the dot make 37, so "tmp" gives a 40-character name.
        EXPECT_EQ(name.size(), 37 + c.ext.size()) << path;
        EXPECT_TRUE(std::regex_match(name.substr(0, 36), uuid)) << path;
        EXPECT_EQ(name.substr(36), "." + c.ext) << path;
        // The parent directory is created but the file is not, and the ignored "dir" is never
        // created.
        EXPECT_TRUE(fs::is_directory(c.dir)) << path;
        EXPECT_FALSE(fs::exists(fp)) << path;
    }
    EXPECT_FALSE(fs::exists(p("ignored")));
    struct Refusal {
        Json params;
        std::string error;
    } refusals[] = {
        {{{"ext", 1}}, "ext must be a string"},
        {{{"ext", nullptr}, {"extension", "png"}}, "ext must be a string"},
        {{{"extension", nullptr}}, "extension must be a string"},
        {{{"parent_dir", 5}}, "parent_dir must be a string"},
        {{{"dir", false}}, "dir must be a string"},
        {{{"ext", 1}, {"dir", false}}, "ext must be a string"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(route_text("path.new_temp_file_path", r.params), error_text(r.error)) << r.params.dump();
    write_file(dir / "plain", "x");
    // The parent is a regular file, so creating the directory fails with the OS text for error 20.
    EXPECT_EQ(route_text("path.new_temp_file_path", {{"dir", p("plain/sub")}}), error_text("Not a directory (os error 20)"));
}

// Deleting and revealing run in the console: the trash and the session bus
// are looked up once per process.
class PathDesktop : public PathCmd {
protected:
    // Each call starts a console with the given session bus setting and the stub opener's path in
    // QUILLMARSH_OPENER.
    IpcRun run(const std::vector<Json>& requests, std::pair<std::string, std::string> bus = no_session_bus()) {
        return run_ipc(requests, {bus, {"QUILLMARSH_OPENER", opener.path()}});
    }
    // The expected "ok" value is the serialized text of the whole result, not a nested object.
    static Json ok(const Json& id, const Json& content) {
        return {{"id", id}, {"ok", project::thelib::json::dump(Json{
                                       {"content", content}, {"message", ""}, {"output_paths", Json::array()}, {"status", "ok"}})}};
    }
    static Json err(const Json& id, const std::string& message) { return {{"id", id}, {"err", message}}; }
    fs::path trash() const { return data_home() / "Trash"; }
    StubOpener opener;
};

TEST_F(PathDesktop, DeleteRemovesInsideAndTrashesOutside) {
    const fs::path data = app_data();
    write_file(data / "cache/a.bin", "a");
    write_file(data / "tree/x/y.txt", "y");
    write_file(dir / "desk.txt", "keep me");
    write_file(dir / "outside/inner.txt", "inner");
    write_file(home() / "Quillmarsh-old/z.txt", "z");  // named like the data directory, but beside it
    fs::create_directory_symlink(dir / "outside", data / "linked");
    fs::create_directories(data_home() / "Quillmarsh-sibling");
    write_file(data_home() / "Quillmarsh-sibling/s.txt", "s");

    auto r = run({
        action_request(1, "path.delete", {{"input_paths", {(data / "cache/a.bin").string(), p("desk.txt"), 7,
                                                          (data / "tree").string(), (data / "missing").string(), ""}}}),
        // A link inside reaching outside: what lies behind it goes to the trash.
        action_request(2, "path.delete", {{"paths", {(data / "linked/inner.txt").string()}}}),
        action_request(3, "path.delete", {{"paths", {(data / "../Quillmarsh-sibling/s.txt").string()}}}),
    });
    EXPECT_EQ(r.by_id(1), ok(1, 4));
    EXPECT_EQ(r.by_id(2), ok(2, 1));
    EXPECT_EQ(r.by_id(3), ok(3, 1));
    EXPECT_FALSE(fs::exists(data / "cache/a.bin"));
    EXPECT_FALSE(fs::exists(data / "tree"));
    EXPECT_FALSE(fs::exists(dir / "desk.txt"));
    EXPECT_FALSE(fs::exists(dir / "outside/inner.txt"));
    for (const char* name : {"desk.txt", "inner.txt", "s.txt"}) {
        // Each trashed item has a files/ entry and an info/<name>.trashinfo record, whose Path=
        // line holds where it came from; for inner.txt that is the link's target.
        EXPECT_TRUE(fs::exists(trash() / "files" / name)) << name;
        EXPECT_TRUE(fs::exists(trash() / "info" / (std::string(name) + ".trashinfo"))) << name;
    }
    EXPECT_EQ(read_file(trash() / "files/desk.txt"), "keep me");
    EXPECT_NE(read_file(trash() / "info/desk.txt.trashinfo").find("Path=" + p("desk.txt")), std::string::npos);
    EXPECT_NE(read_file(trash() / "info/inner.txt.trashinfo").find("Path=" + p("outside/inner.txt")), std::string::npos);
}

TEST_F(PathDesktop, DeleteRemovesALinkNotItsTarget) {
    const fs::path data = app_data();
    write_file(dir / "target/keep.txt", "k");
    write_file(dir / "file.txt", "f");
    fs::create_directories(data);
    fs::create_directory_symlink(dir / "target", data / "dirlink");
    fs::create_symlink(dir / "file.txt", data / "filelink");
    auto r = run({action_request(1, "path.delete", {{"paths", {(data / "dirlink").string(), (data / "filelink").string()}}})});
    EXPECT_EQ(r.by_id(1), ok(1, 2));
    // symlink_status looks at the link itself, so this shows the link is gone while the checks
    // below show the targets untouched.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "dirlink")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "filelink")));
    EXPECT_EQ(read_file(dir / "target/keep.txt"), "k");
    EXPECT_EQ(read_file(dir / "file.txt"), "f");
}

TEST_F(PathDesktop, DeleteFailures) {
    write_file(dir / "first.txt", "1");
    auto r = run({
        action_request(1, "path.delete", {{"paths", {p("first.txt"), p("missing.txt")}}}),
        action_request(2, "path.delete", {{"paths", {p("no/such/dir/x")}}}),
        action_request(3, "path.delete", {{"input_paths", "x"}, {"paths", {p("first.txt")}}}),
        action_request(4, "path.delete", {{"paths", nullptr}}),
        action_request(5, "path.delete", Json::object()),
    });
    const Json missing = r.by_id(1);
    ASSERT_TRUE(missing.contains("err")) << missing.dump();
    EXPECT_TRUE(missing["err"].get<std::string>().starts_with("Error during a `trash` operation: ")) << missing.dump();
    // Request 1 fails on the missing file, yet first.txt, trashed earlier in the same call, is not
    // put back.
    EXPECT_TRUE(fs::exists(trash() / "files/first.txt"));  // trashed before the failure, and stays there
    const Json no_parent = r.by_id(2);
    ASSERT_TRUE(no_parent.contains("err")) << no_parent.dump();
    EXPECT_TRUE(no_parent["err"].get<std::string>().starts_with("Error during a `trash` operation: ")) << no_parent.dump();
    // A non-array "input_paths" is refused even though "paths" is valid, so it is checked first.
    EXPECT_EQ(r.by_id(3), err(3, "input_paths must be an array"));
    EXPECT_EQ(r.by_id(4), err(4, "paths must be an array"));
    EXPECT_EQ(r.by_id(5), err(5, "parameter `input_paths` or `paths` is required"));
}

TEST_F(PathDesktop, LocateAsksTheFileManager) {
    FakeFileManager fm;
    // The fake file manager needs its own bus; without it the test cannot run.
    if (!fm.running()) GTEST_SKIP() << "no dbus-daemon";
    write_file(dir / "shown.txt", "x");
    fs::create_directories(app_data());
    auto r = run({action_request(1, "path.locate", {{"input_paths", {p("missing.txt"), p("shown.txt"), 3, ""}}}),
                  action_request(2, "path.locate.app_data_dir", Json::object())},
                 fm.env());
    EXPECT_EQ(r.by_id(1), ok(1, nullptr));
    EXPECT_EQ(r.by_id(2), ok(2, nullptr));
    EXPECT_EQ(sorted(fm.shown()), sorted({"file://" + p("shown.txt"), "file://" + app_data().string()}));
    EXPECT_EQ(opener.calls(), "");
}

TEST_F(PathDesktop, LocateFallsBackToOpeningTheFolder) {
    write_file(dir / "shown.txt", "x");
    write_file(home() / "tilde.txt", "x");
    auto r = run({action_request(1, "path.locate", {{"input_paths", {p("shown.txt"), "~/tilde.txt", p("missing")}}}),
                  action_request(2, "path.locate", {{"input_paths", "x"}})});
    EXPECT_EQ(r.by_id(1), ok(1, nullptr));
    EXPECT_EQ(r.by_id(2), err(2, "Missing input_paths"));
    // With no session bus, each existing path's folder is opened instead: dir for shown.txt and
    // home for "~/tilde.txt", whose "~" is expanded. The missing path opens nothing.
    EXPECT_EQ(opener.calls(), dir.string() + "\n" + h + "\n");
}

}  // namespace
