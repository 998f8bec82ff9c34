/*
 * Tests the template listing and content commands through the command router, in-process and once
 * through the IPC binary. Templates live in a fresh home under the app data's templates folder for
 * version 0.7.1, in scope "html-to-image" and category "text-to-svg". The tests check the order of
 * the listing, which entries are left out and why, the exact error texts and the log lines they
 * produce. They also check that no path escapes the category, the size caps on content,
 * descriptions and previews (including a file that grows during the read), and that FIFOs are
 * refused without blocking.
 */
#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "support/fifo_guard.h"
#include "support/function_tree.h"
#include "support/held_file_events.h"
#include "support/log_capture.h"

namespace {

using testsupport::Json;
using testsupport::write_file;
namespace fs = std::filesystem;

// Each test gets an empty category folder under the versioned templates directory; with version
// 0.7.1 set, that directory is "v0.7".
class Templates : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        testsupport::set_app_version("0.7.1");
        dir = app_data() / "templates" / "v0.7";
        category = dir / "html-to-image" / "text-to-svg";
        fs::create_directories(category);
    }
    void TearDown() override {
        // Puts the version back to "unknown" so later tests do not see 0.7.1.
        testsupport::set_app_version("unknown");
        FreshHome::TearDown();
    }
    project::Result<project::commands::structures::CommandResult> call(const std::string& action, const Json& params) {
        // Routes the action directly, with no IPC process, so log captures and temp paths are
        // shared with the test.
        return project::commands::command_router::route(action, params);
    }
    Json list() {
        auto r = call("template.list_templates", Json{{"scope", "html-to-image"}, {"category", "text-to-svg"}});
        EXPECT_TRUE(r.has_value()) << r.error();
        // A failed listing is recorded and turned into null Json, so callers can still iterate
        // over the result.
        return r ? r->content : Json();
    }
    project::Result<project::commands::structures::CommandResult> content(const std::string& tpl, const std::string& file) {
        return call("template.get_template_content",
                    Json{{"scope", "html-to-image"}, {"category", "text-to-svg"}, {"template", tpl}, {"content_file", file}});
    }
    fs::path dir, category;
};

TEST_F(Templates, ListedByNameBytesWithMetaAndPreview) {
    // Four templates whose names differ only in case and length, to show sorting by raw bytes.
    for (const char* name : {"b", "a", "B", "ab"}) write_file(category / name / "meta.json", Json{{"title", name}}.dump());
    // The preview holds a NUL byte, so its length is given explicitly.
    write_file(category / "a" / "preview.webp", std::string("\x00\xff\x10", 3));
    // A plain file, a folder without meta.json, and one with broken JSON must all be left out.
    write_file(category / "plain-file", "not a template");
    write_file(category / "no-meta" / "preview.webp", "x");
    write_file(category / "bad-meta" / "meta.json", "{");
    fs::create_directories(dir / "elsewhere" / "linked");
    write_file(dir / "elsewhere" / "linked" / "meta.json", "[1]");
    // A symlinked template directory whose target is outside the category is still listed, and its
    // meta may be any JSON, here an array.
    fs::create_directory_symlink(dir / "elsewhere" / "linked", category / "via-link");

    testsupport::LogCapture log;
    Json items = list();
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item["name"]);
    // Byte order puts "B" (0x42) before "a" (0x61), and "a" before "ab" before "b".
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "via-link"}));
    // The preview comes back as an array of byte values, 0x00 0xff 0x10 giving 0, 255, 16.
    EXPECT_EQ(items[1].dump(), R"({"meta":{"title":"a"},"name":"a","preview":[0,255,16]})");
    // "B" has no preview file, so it gets an empty array and a warning.
    EXPECT_EQ(items[0]["preview"], Json::array());
    EXPECT_EQ(items[4]["meta"], Json::array({1}));
    // Two load errors: no-meta's missing meta.json and bad-meta's unparsable "{".
    EXPECT_EQ(log.count("ERROR project::commands::template_cmd: load_json_file error: "), 2u) << log.dump();
    EXPECT_TRUE(log.has("WARN project::commands::template_cmd: failed to read preview file: \"" +
                        (category / "B" / "preview.webp").string() +
                        "\", error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"))
        << log.dump();
}

TEST_F(Templates, MissingEmptyAndMistypedCategories) {
    // An existing but empty category lists as an empty array, not an error.
    EXPECT_EQ(list(), Json::array());

    testsupport::LogCapture log;
    auto missing = call("template.list_templates", Json{{"scope", "html-to-image"}, {"category", "nothing"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Template category not found");
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: Template category not found: \"" +
                        (dir / "html-to-image" / "nothing").string() + "\""))
        << log.dump();

    struct Case {
        Json params;
        const char* error;
    };
    // The order of the checks shows in the first cases: a missing scope is reported before the
    // category is looked at.
    const Case cases[] = {
        {Json::object(), "`scope` is required"},
        {Json{{"scope", nullptr}, {"category", "c"}}, "`scope` must be a string"},
        {Json{{"scope", "s"}}, "`category` is required"},
        {Json{{"scope", "s"}, {"category", 3}}, "`category` must be a string"},
        // Nothing outside the templates directory is listed.
        {Json{{"scope", ".."}, {"category", "v0.7"}}, "Template category not found"},
        {Json{{"scope", "html-to-image"}, {"category", "../html-to-image"}}, "Template category not found"},
        {Json{{"scope", category.string()}, {"category", "."}}, "Template category not found"},
        {Json{{"scope", "html-to-image"}, {"category", "/tmp"}}, "Template category not found"},
    };
    for (const auto& c : cases) {
        auto r = call("template.list_templates", c.params);
        ASSERT_FALSE(r.has_value()) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
    }
    // Only the "required" errors are checked in the log here.
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: fn list_templates: `scope` is required"));
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: fn list_templates: `category` is required"));
}

TEST_F(Templates, ContentFileReadAsText) {
    write_file(category / "card" / "meta.json", "{}");
    // Non-ASCII UTF-8 must come back unchanged.
    write_file(category / "card" / "index.html", "<div>标题</div>\n");
    // Bytes that are not valid UTF-8 make the read fail and are not replaced.
    write_file(category / "card" / "bad.html", "\xff\xfe");
    fs::create_directories(category / "card" / "sub");
    write_file(dir / "secret.html", "outside");

    auto r = content("card", "index.html");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->to_json().dump(), R"({"content":"<div>标题</div>\n","message":"","output_paths":[],"status":"ok"})");

    testsupport::LogCapture log;
    struct Case {
        std::string tpl, file;
        const char* error;
    };
    // From card, "../../../secret.html" walks up through text-to-svg and html-to-image to v0.7,
    // where secret.html does exist, yet the answer is "not found".
    const Case cases[] = {
        {"card", "missing.html", "Template content file not found"},
        {"card", "bad.html", "read content file error"},
        {"card", "sub", "read content file error"},
        {"card", "../../../secret.html", "Template content file not found"},
        {"..", "v0.7/secret.html", "Template content file not found"},
        {"card", (dir / "secret.html").string(), "Template content file not found"},
    };
    for (const auto& c : cases) {
        auto e = content(c.tpl, c.file);
        ASSERT_FALSE(e.has_value()) << c.file;
        EXPECT_EQ(e.error(), c.error) << c.file;
    }
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: Template content file not found: \"" +
                        (category / "card" / "missing.html").string() + "\""))
        << log.dump();
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: read content file error: "
                        "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }"))
        << log.dump();
    // A directory named as the content file fails at the read, with the OS's error 21, not as a
    // missing file.
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: read content file error: "
                        "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }"))
        << log.dump();
}

// A content file past 16 MiB is refused before it is read; one of 16 MiB is answered.
TEST_F(Templates, LargeContentFilesAreRefused) {
    write_file(category / "card" / "meta.json", "{}");
    write_file(category / "card" / "limit.html", "");
    write_file(category / "card" / "huge.html", "");
    // 16u << 20 is 16777216 bytes, exactly the cap; resize_file fills it with zero bytes, which
    // are valid UTF-8.
    fs::resize_file(category / "card" / "limit.html", 16u << 20);
    fs::resize_file(category / "card" / "huge.html", (16u << 20) + 1);
    auto at_limit = content("card", "limit.html");
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->content.get_ref<const std::string&>().size(), 16u << 20);
    testsupport::LogCapture log;
    auto huge = content("card", "huge.html");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error(), "Template content file is larger than 16 MiB");
    // One byte over the cap, 16777217, is refused, and the log gives that exact size.
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: Template content file too large: 16777217 bytes")) << log.dump();
}

// A content file that grows past the cap after its size was looked at is
// refused by the read itself: it grows by 17 MiB while its open is held.
TEST_F(Templates, AContentFileThatGrowsPastTheCapWhileReadIsRefused) {
    write_file(category / "card" / "meta.json", "{}");
    const fs::path file = category / "card" / "growing.html";
    write_file(file, "<p>small</p>");
    // The writer is opened before the watch starts, so its own open is not counted as an event.
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    bool grown = false;
    auto held = testsupport::HeldFileEvents::watch(file.string(), FAN_OPEN_PERM, [&](const testsupport::HeldFileEvents::Event& e) {
        // On the first held open, the file grows to 12 bytes ("<p>small</p>") plus 17 MiB before
        // the open may go on.
        if (e.nth == 1) grown = ::ftruncate(writer, 12 + (17 << 20)) == 0;
    });
    // Permission events need privileges; without them the test is skipped, and the writer is
    // closed first.
    if (!held) {
        ::close(writer);
        GTEST_SKIP() << "no fanotify permission events here (needs CAP_SYS_ADMIN)";
    }
    testsupport::LogCapture log;
    auto refused = content("card", "growing.html");
    // The watch ends before the writer is closed, so no later open is held.
    held.reset();
    ::close(writer);
    // grown shows the callback actually ran, so the refusal really comes from the read's own cap.
    EXPECT_TRUE(grown);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "read content file error");
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: read content file error: "
                        "Custom { kind: FileTooLarge, error: \"larger than 16 MiB\" }"))
        << log.dump();
}

// Descriptions and previews have caps of their own, far above any real one:
// a 100 MB "meta.json" and a 40 MB "preview.webp" once made a listing of a
// gigabyte and a reply line of 143 MB.
TEST_F(Templates, DescriptionsAndPreviewsPastTheirCaps) {
    auto sized = [&](const fs::path& file, std::size_t size) {
        write_file(file, "");
        fs::resize_file(file, size);
    };
    // The description cap is 1 << 20 = 1048576 bytes: one meta at the cap, one a byte past it.
    write_file(category / "meta_at_cap" / "meta.json", testsupport::padded(Json{{"k", 1}}, 1u << 20));
    write_file(category / "meta_past_cap" / "meta.json", testsupport::padded(Json{{"k", 1}}, (1u << 20) + 1));
    sized(category / "meta_huge" / "meta.json", 100'000'000);
    for (const char* name : {"preview_at_cap", "preview_huge"}) write_file(category / name / "meta.json", "{}");
    // The preview cap is 2 MiB, 2097152 bytes.
    sized(category / "preview_at_cap" / "preview.webp", 2u << 20);
    sized(category / "preview_huge" / "preview.webp", 40'000'000);

    testsupport::LogCapture log;
    const Json items = list();
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item["name"]);
    // Metas past the cap drop their template; an oversized preview only empties that template's
    // preview.
    EXPECT_EQ(names, (std::vector<std::string>{"meta_at_cap", "preview_at_cap", "preview_huge"}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["meta"], Json({{"k", 1}}));
    // A preview at the cap comes back whole, as 2097152 byte values.
    EXPECT_EQ(items[1]["preview"].size(), 2u << 20);
    EXPECT_EQ(items[2]["preview"], Json::array());
    for (const char* name : {"meta_past_cap", "meta_huge"})
        EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: load_json_file error: \"" +
                            (category / name / "meta.json").string() + " is larger than 1 MiB\""))
            << name << "\n" << log.dump();
    EXPECT_TRUE(log.has("WARN project::commands::template_cmd: failed to read preview file: \"" +
                        (category / "preview_huge" / "preview.webp").string() +
                        "\", error: Custom { kind: FileTooLarge, error: \"larger than 2 MiB\" }"))
        << log.dump();
}

TEST_F(Templates, ContentParametersCheckedInOrder) {
    struct Case {
        Json params;
        const char* error;
    };
    // Each case is valid up to one field, so each answer shows that fields are checked in order:
    // scope, category, template, content_file. Checking presence and type of one field comes
    // before the next.
    const Case cases[] = {
        {Json{{"category", 1}}, "`scope` is required"},
        {Json{{"scope", "s"}, {"category", Json::array()}}, "`category` must be a string"},
        {Json{{"scope", "s"}, {"category", "c"}}, "`template` is required"},
        {Json{{"scope", "s"}, {"category", "c"}, {"template", false}}, "`template` must be a string"},
        {Json{{"scope", "s"}, {"category", "c"}, {"template", "t"}}, "`content_file` is required"},
        {Json{{"scope", "s"}, {"category", "c"}, {"template", "t"}, {"content_file", nullptr}}, "`content_file` must be a string"},
    };
    testsupport::LogCapture log;
    for (const auto& c : cases) {
        auto r = call("template.get_template_content", c.params);
        ASSERT_FALSE(r.has_value()) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
    }
    // Content parameter errors are logged under load_template.
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: fn load_template: `content_file` is required")) << log.dump();
}

TEST_F(Templates, ShippedTemplatesAreUsedWithoutAVersionedCopy) {
    // With no versioned templates folder, the binary must answer from the templates it ships with.
    fs::remove_all(app_data() / "templates");
    const Json where = {{"scope", "html-to-image"}, {"category", "text-to-svg"}};
    auto listed = testsupport::run_ipc({testsupport::action_request(1, "template.list_templates", where)});
    const Json reply = listed.by_id(1);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << listed.stderr_text;
    // The "ok" member holds the command result as a JSON string, so it is parsed a second time.
    const Json items = Json::parse(reply["ok"].get<std::string>())["content"];
    ASSERT_GE(items.size(), 4u);
    std::vector<Json> reads;
    for (const auto& item : items) {
        EXPECT_TRUE(item["meta"]["title"].contains("en")) << item["name"];
        EXPECT_TRUE(item["meta"]["title"].contains("zh")) << item["name"];
        EXPECT_TRUE(item["meta"]["canvas"].contains("width")) << item["name"];
        // A WebP file: "RIFF" .... "WEBP".
        ASSERT_GT(item["preview"].size(), 12u) << item["name"];
        // Byte 8 starts "WEBP" in a WebP file; the Json number is compared with the char's value,
        // 87.
        EXPECT_EQ(item["preview"][8], 'W') << item["name"];
        Json params = where;
        params["template"] = item["name"];
        params["content_file"] = item["meta"]["content_file"];
        // Each template's name is its request id, so the replies can be matched up in one batch
        // run.
        reads.push_back(testsupport::action_request(item["name"], "template.get_template_content", params));
    }
    auto read = testsupport::run_ipc(reads);
    for (const auto& item : items) {
        const Json r = read.by_id(item["name"]);
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        // Each shipped template's content file must read as text holding a div.
        EXPECT_NE(Json::parse(r["ok"].get<std::string>())["content"].get<std::string>().find("<div"), std::string::npos);
    }
}

TEST_F(Templates, FifosAreRefusedWithoutBlocking) {
    // A FIFO as meta.json leaves its template out, as a preview it empties the preview,
    // and as a content file it fails the read.
    write_file(category / "a" / "meta.json", "{}");
    write_file(category / "b" / "meta.json", "{}");
    fs::create_directories(category / "c");
    // One FIFO in each role: preview of a, meta of c, content of b.
    const std::string preview = (category / "a" / "preview.webp").string();
    const std::string meta = (category / "c" / "meta.json").string();
    const std::string html = (category / "b" / "index.html").string();
    for (const auto& f : {preview, meta, html}) testsupport::make_fifo(f);

    testsupport::LogCapture log;
    // Opening a FIFO for reading waits for a writer, so these calls only return if the file type
    // is checked before the open.
    const Json items = testsupport::without_blocking([&] { return list(); }, {preview, meta});
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item["name"]);
    // c is left out for its FIFO meta; a stays, with an empty preview.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // Guarded so an empty listing does not index past the end.
    if (!items.empty()) EXPECT_EQ(items[0]["preview"], Json::array());
    EXPECT_TRUE(log.has("WARN project::commands::template_cmd: failed to read preview file: \"" + preview +
                        "\", error: Custom { kind: InvalidInput, error: \"Not a regular file: " + preview + "\" }"))
        << log.dump();
    EXPECT_TRUE(log.has("ERROR project::commands::template_cmd: load_json_file error: \"Not a regular file: " + meta + "\""))
        << log.dump();

    // A FIFO content file fails with the usual read error text.
    auto r = testsupport::without_blocking([&] { return content("b", "index.html"); }, {html});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "read content file error");
}

}  // namespace
