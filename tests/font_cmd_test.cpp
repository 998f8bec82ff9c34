/*
 * Tests the font commands through the command router. They list the font files in the user font
 * folder with their name-table data, filter by extension, name that folder and create it on
 * request. The UTF-16BE decoder used for name records is tested too. UserFonts starts each test
 * from a fresh home, skips when the system fonts it copies are missing, and creates
 * data_home()/fonts, the folder that list() reads through font.list_system_fonts. names_of reduces
 * a listing to file names, so the filter checks ignore the font details.
 */
#include <gtest/gtest.h>

#include "support/command_check.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "thelib/image/font_names.h"

namespace {

using testsupport::Json;
namespace fs = std::filesystem;

// System font files copied into the user folder; tests that need them skip when they are absent.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";
const fs::path kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

class UserFonts : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        if (!fs::exists(kDejaVu / "DejaVuSans.ttf")) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        dir = data_home() / "fonts";
        fs::create_directories(dir);
    }
    Json list(const Json& params = Json::object()) {
        auto r = project::commands::command_router::route("font.list_system_fonts", params);
        // A failure becomes an "error: " string so it can be compared with a literal.
        return r ? r->content : Json("error: " + r.error());
    }
    static std::vector<std::string> names_of(const Json& content) {
        std::vector<std::string> out;
        for (const auto& f : content["fonts"]) out.push_back(fs::path(f["path"].get<std::string>()).filename().string());
        return out;
    }
    fs::path dir;
};

TEST_F(UserFonts, ListsTheDirectorySortedByFullName) {
    fs::copy_file(kDejaVu / "DejaVuSans.ttf", dir / "sans.ttf");
    fs::copy_file(kDejaVu / "DejaVuSans-Bold.ttf", dir / "Bold.TTF");
    fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", dir / "mono.otf");
    testsupport::write_file(dir / ".DS_Store", "not a font at all");
    fs::create_directories(dir / "nested");
    fs::copy_file(kDejaVu / "DejaVuSerif.ttf", dir / "nested" / "serif.ttf");
    // Four entries are expected: the three fonts at the top level and the link. The file in nested
    // is not listed, and the unparseable file only logs an error.
    fs::create_symlink(dir / "sans.ttf", dir / "link.ttf");

    testsupport::LogCapture log;
    const Json all = list();
    EXPECT_EQ(all["home_dir"], home().string());
    EXPECT_EQ(all["fonts"].size(), 4u);
    std::vector<std::string> full;
    for (const auto& f : all["fonts"]) full.push_back(f["full_name"]);
    // The entries are sorted by full name; the link and its target both carry the same face, so
    // that name appears twice.
    EXPECT_EQ(full, (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans", "DejaVu Sans Bold", "DejaVu Sans Mono"}));
    EXPECT_EQ(log.count("ERROR project::commands::font_cmd: Unable to parse font file: "), 1u) << log.dump();

    const Json& sans = all["fonts"][0];
    EXPECT_EQ(sans["family_name"], "DejaVu Sans");
    EXPECT_EQ(sans["local_name"], "");
    EXPECT_EQ(sans["ext"], "ttf");
    ASSERT_FALSE(sans["names"].empty());
    const Json& first = sans["names"][0];
    // The name, language and encoding ids are strings, and each name record has exactly four keys.
    EXPECT_TRUE(first["name_id"].is_string() && first["language_id"].is_string() && first["encoding_id"].is_string());
    EXPECT_EQ(first.size(), 4u);

    // The extension filter is exact and case-sensitive.
    EXPECT_EQ(names_of(list(Json{{"exts", {"ttf", "otf"}}})).size(), 3u);
    std::vector<std::string> filtered = names_of(list(Json{{"exts", {"ttf", "otf"}}}));
    std::sort(filtered.begin(), filtered.end());
    EXPECT_EQ(filtered, (std::vector<std::string>{"link.ttf", "mono.otf", "sans.ttf"}));
    // Only the upper-case file matches "TTF".
    EXPECT_EQ(names_of(list(Json{{"exts", {"TTF"}}})), std::vector<std::string>{"Bold.TTF"});
    // An empty array filters nothing out.
    EXPECT_EQ(names_of(list(Json{{"exts", Json::array()}})).size(), 4u);
    // null and a plain string get the same error.
    EXPECT_EQ(list(Json{{"exts", nullptr}}), "error: exts must be an array");
    EXPECT_EQ(list(Json{{"exts", "ttf"}}), "error: exts must be an array");
    // A non-text element matches files without an extension.
    testsupport::write_file(dir / "noext", "junk");
    fs::copy_file(kDejaVu / "DejaVuSans.ttf", dir / "plainname");
    // The numeric element selects files with no extension; "noext" does not parse as a font, so
    // only plainname is left.
    EXPECT_EQ(names_of(list(Json{{"exts", {7}}})), std::vector<std::string>{"plainname"});
}

TEST_F(UserFonts, CollectionAndChineseFamilyName) {
    if (!fs::exists(kWqy)) GTEST_SKIP() << "fonts-wqy-microhei is not installed";
    fs::copy_file(kWqy, dir / "wqy.ttc");
    const Json fonts = list()["fonts"];
    ASSERT_EQ(fonts.size(), 1u);  // the first face of the collection only
    EXPECT_EQ(fonts[0]["family_name"], "WenQuanYi Micro Hei");
    EXPECT_EQ(fonts[0]["local_name"], "文泉驿微米黑");
    EXPECT_EQ(fonts[0]["ext"], "ttc");
}

TEST_F(UserFonts, MissingDirectoryIsTheSystemsError) {
    fs::remove_all(dir);
    // The operating system's error text is passed through unchanged.
    EXPECT_EQ(list(), "error: No such file or directory (os error 2)");
}

TEST_F(UserFonts, TheFolderIsNamedAndMadeOnRequest) {
    fs::remove_all(data_home());
    auto dir_of = [](const Json& params) {
        auto r = project::commands::command_router::route("font.user_font_dir", params);
        return r ? r->content : Json("error: " + r.error());
    };
    // Without create, the path is returned but the folder is not made.
    EXPECT_EQ(dir_of(Json::object()), dir.string());
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(dir_of({{"create", true}}), dir.string());
    EXPECT_TRUE(fs::is_directory(dir));
    // Asking to create an existing folder is not an error.
    EXPECT_EQ(dir_of({{"create", true}}), dir.string());  // already there
    fs::copy_file(kDejaVu / "DejaVuSans.ttf", dir / "sans.ttf");
    EXPECT_EQ(names_of(list()), (std::vector<std::string>{"sans.ttf"}));

    fs::remove_all(dir);
    testsupport::write_file(dir, "a file in the way");
    // rfind from position 0 checks that the text starts with "error: "; a file standing at the
    // path makes creation fail.
    EXPECT_EQ(dir_of({{"create", true}}).get<std::string>().rfind("error: ", 0), 0u);
}

TEST(FontNames, Utf16BigEndian) {
    using project::thelib::font_names::utf16be_to_utf8;
    // Each unit is read high byte first: 0x0041 gives A, and 0x6587 gives the second character.
    EXPECT_EQ(utf16be_to_utf8(std::string("\x00" "A\x65\x87", 4)), "A文");
    // A surrogate pair joins into a single 4-byte UTF-8 character.
    EXPECT_EQ(utf16be_to_utf8(std::string("\xd8\x3d\xde\x00", 4)), "\xF0\x9F\x98\x80");  // a surrogate pair
    EXPECT_EQ(utf16be_to_utf8(std::string("\x00" "A\x00", 3)), "A");                      // last odd byte ignored
    // A high surrogate that is not followed by a low one fails, and so does a low surrogate on its
    // own.
    EXPECT_FALSE(utf16be_to_utf8(std::string("\xd8\x3d\x00" "A", 4)).has_value());
    EXPECT_FALSE(utf16be_to_utf8(std::string("\xde\x00", 2)).has_value());
    // Data that is not a font gives no names.
    EXPECT_FALSE(project::thelib::font_names::read_names("junk").has_value());
}

}  // namespace
