// JSON helpers and the version rule.
#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/fs/file_io.h"
#include "thelib/text/json.h"
#include "thelib/text/version.h"

using namespace project::thelib;
using Json = nlohmann::json;

// A value with white space around it is accepted; anything else after it, or nothing at all, is
// refused, and the error text comes without the "[json.exception…]" prefix that nlohmann puts on
// its messages.
TEST(Json, ParseAcceptsOneValueWithWhiteSpaceOnly) {
    auto arr = json::parse(" \n [1, 2] \t\n");
    ASSERT_TRUE(arr);
    EXPECT_EQ(*arr, Json::parse("[1,2]"));
    auto trailing = json::parse(R"({"a":1} x)");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().find("syntax error"), std::string::npos) << trailing.error();
    auto empty = json::parse("");
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("unexpected end of input"), std::string::npos) << empty.error();
    EXPECT_EQ(empty.error().find("[json.exception"), std::string::npos);
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    Json v = Json::object();
    // The literal is split so that "b" is not read as part of the \xff hex escape, which would
    // take it in as a further hex digit.
    v["name"] = std::string("a\xff" "b");
    // The stray byte comes out as U+FFFD, written EF BF BD in UTF-8.
    EXPECT_EQ(json::dump(v), "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}

// Whole numbers and 2.5 are both shown as Number, and keys keep their quotes.
TEST(Json, DebugShowsTypes) {
    EXPECT_EQ(json::debug(Json::parse(R"({"msg":"hi","n":[1,true,null,2.5]})")),
              R"(Object {"msg": String("hi"), "n": Array [Number(1), Bool(true), Null, Number(2.5)]})");
}

// Objects merge key by key at every depth, arrays and values of another type replace the target
// whole, and a null in the source is stored as null rather than removing the key.
TEST(Json, MergeRules) {
    struct Case {
        const char *target, *source, *expected;
    };
    const Case cases[] = {
        {R"({"a":{"x":1,"y":2},"b":[1]})", R"({"a":{"y":3},"b":[2],"c":null})", R"({"a":{"x":1,"y":3},"b":[2],"c":null})"},
        {R"([1,2])", R"({"a":1})", R"({"a":1})"},
        {R"({"a":1})", R"([3])", R"([3])"},
        {R"({"a":1})", "null", "null"},
        {R"({"a":{"b":{"c":1}}})", R"({"a":{"b":{"d":2}}})", R"({"a":{"b":{"c":1,"d":2}}})"},
    };
    for (const auto& c : cases) {
        Json target = Json::parse(c.target);
        // The target is changed in place; the source is only read.
        json::merge_json_value(target, Json::parse(c.source));
        EXPECT_EQ(target, Json::parse(c.expected)) << c.target << " <- " << c.source;
    }
}

// Errors carry the OS message with its errno, as the missing file (2) and the folder (21) show.
TEST(Json, LoadFile) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "a.json", "  [1]  \n");
    // Two values in one file are refused, as with json::parse.
    testsupport::write_file(dir / "b.json", "{} {}");
    auto a = file_io::load_json_file(dir / "a.json");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, Json::parse("[1]"));
    EXPECT_FALSE(file_io::load_json_file(dir / "b.json"));
    auto missing = file_io::load_json_file((dir / "none.json").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto folder = file_io::load_json_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// From these cases: text before the first number and a suffix such as "-beta" are ignored, missing
// parts count as zero, a fourth part is ignored, parts are compared as numbers, and each operator
// has a symbol and a two-letter word.
TEST(VersionRule, Compares) {
    struct Case {
        const char *a, *op, *b;
        bool expected;
    };
    const Case cases[] = {
        {"1.2", "=", "1.2.0", true},
        {"v1.2.3-beta", "eq", "1.2.3", true},
        {"1.2.3.4", "=", "1.2.3", true},
        {"release 2.10", ">", "2.9", true},
        {"01.002", "=", "1.2", true},
        {"4294967295.0", ">", "1.0", true},
        {"1.2.3", "!=", "1.2.4", true},
        {"1.2.3", "ne", "1.2.3", false},
        {"0.7.1", ">=", "0.7.1", true},
        {"0.7.1", "ge", "0.7.0", true},
        {"0.7.1", "<", "0.7.1", false},
        {"0.7.1", "lt", "0.8", true},
        {"0.7.1", "<=", "0.7", false},
        {"0.7.1", "le", "0.7.1", true},
        {"0.7.1", "gt", "0.7.1", false},
        {"x 1.a 2.3", "=", "2.3.0", true},
    };
    for (const auto& c : cases) {
        auto r = version::compare_semver(c.a, c.op, c.b);
        ASSERT_TRUE(r) << c.a << c.op << c.b << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.a << " " << c.op << " " << c.b;
    }
}

// Parts past the unsigned 32-bit range fail with the integer parse message, and operators match
// only in their exact lowercase form.
TEST(VersionRule, Failures) {
    struct Case {
        const char *a, *op, *b, *error;
    };
    const Case cases[] = {
        {"10", "=", "1.0", "Invalid version format"},
        {"unknown", "=", "1.0", "Invalid version format"},
        {"1.0", "=", "", "Invalid version format"},
        {"4294967296.0", "=", "1.0", "number too large to fit in target type"},
        {"1.0.99999999999", "=", "1.0", "number too large to fit in target type"},
        // Arabic-Indic digits match the digit class but are no ASCII number.
        {"\xD9\xA1.\xD9\xA2", "=", "1.2", "invalid digit found in string"},
        {"1.2", "==", "1.2", "Invalid operator"},
        {"1.2", "EQ", "1.2", "Invalid operator"},
        {"1.2", "=>", "1.2", "Invalid operator"},
        {"1.2", "", "1.2", "Invalid operator"},
        // a bad version is reported before a bad operator
        {"1.2", "??", "bad", "Invalid version format"},
    };
    for (const auto& c : cases) {
        auto r = version::compare_semver(c.a, c.op, c.b);
        ASSERT_FALSE(r) << c.a << c.op << c.b;
        EXPECT_EQ(r.error(), c.error) << c.a << " " << c.op << " " << c.b;
    }
}
