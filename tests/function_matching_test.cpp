/*
 * Checks which registered file functions get_supported_file_functions offers for a selection of
 * extension names and "/"-prefixed entries. Each test fills the shared FILE_FUNCTIONS registry
 * through register_functions, makes one call, and reads the reply's "names" array and its "items"
 * object keyed by function name. The fixture empties the registry after every test, and
 * register_functions empties it before filling, so no records carry over between tests or cases.
 */
#include <gtest/gtest.h>

#include "functions/file/methods.h"
#include "functions/file/read.h"
#include "support/log_capture.h"

namespace {

using project::functions::file::methods::get_supported_file_functions;
using project::functions::file::read::FILE_FUNCTIONS;
using project::functions::file::structures::FileFunction;
using Json = nlohmann::json;
using Set = std::unordered_set<std::string>;

// Holds the registry lock for the whole refill; every record is a linux "file" function, and its
// extension set is stored exactly as given, with no lower-casing.
void register_functions(const std::vector<std::pair<std::string, Set>>& functions) {
    auto guard = FILE_FUNCTIONS().lock();
    guard->clear();
    for (const auto& [name, exts] : functions) {
        FileFunction f;
        f.name = name;
        f.func_type = "file";
        f.matches.extensions = exts;
        f.matches.platforms = {"linux"};
        guard->emplace(name, f);
    }
}

// at() throws when the reply has no "names" key, so such a reply ends the test with an exception.
std::vector<std::string> names(const Json& reply) { return reply.at("names").get<std::vector<std::string>>(); }

class Matching : public ::testing::Test {
protected:
    void TearDown() override { FILE_FUNCTIONS().lock()->clear(); }
};

TEST_F(Matching, EmptyRegistry) {
    register_functions({});
    // "items" comes before "names" in the dump because the JSON object keeps its keys sorted.
    EXPECT_EQ(get_supported_file_functions({"png", "/file"}).dump(), R"({"items":{},"names":[]})");
}

TEST_F(Matching, OneFunctionAgainstSelections) {
    struct Case {
        Set extensions;
        Set selection;
        bool matches;
    };
    // Each row is the function's extension patterns, the selection, and the expected result; {png}
    // fails against {png, jpg, /files} because jpg is not covered, {png, jpg} passes, and "Png"
    // against "png" shows the comparison is case-sensitive.
    const Case cases[] = {
        {{"png"}, {}, true},
        {{}, {}, true},
        {{}, {"/dir"}, true},
        {{}, {"png"}, false},
        {{"png"}, {"/dir"}, true},
        {{"*", "!/dir"}, {"/dir"}, false},
        {{"png"}, {"png", "jpg", "/files"}, false},
        {{"png", "jpg"}, {"png", "jpg", "/files"}, true},
        {{"*"}, {"png", "jpg"}, true},
        {{"/all"}, {"png", "jpg"}, true},
        {{"*", "!/dir"}, {"png", "/dir"}, false},
        {{"/dir"}, {"png", "/dir"}, true},
        {{"/dir"}, {"png", "/file"}, false},
        {{"/file", "!/file"}, {"png", "/file"}, false},
        {{"*", "!/file", "/files"}, {"png", "/file", "/files"}, true},
        {{"*", "/file", "!/paths"}, {"png", "/file", "/paths"}, false},
        {{"png"}, {"png", "/other"}, true},
        {{"/other"}, {"png", "/other"}, false},
        {{"!/other"}, {"/other"}, true},
        {{""}, {""}, true},
        {{"png"}, {""}, false},
        {{"Png"}, {"png"}, false},
    };
    for (const auto& c : cases) {
        register_functions({{"file.f", c.extensions}});
        const Json reply = get_supported_file_functions(c.selection);
        const bool matched = names(reply) == std::vector<std::string>{"file.f"};
        // The order within each set follows hash iteration and may vary between runs.
        std::string desc;
        for (const auto& e : c.extensions) desc += e + " ";
        desc += "| ";
        for (const auto& e : c.selection) desc += e + " ";
        EXPECT_EQ(matched, c.matches) << desc;
        EXPECT_EQ(reply["items"].size(), matched ? 1u : 0u) << desc;
    }
}

TEST_F(Matching, NamesSortedAndItemsAreTheRecords) {
    // file.none only covers txt, so a png selection leaves it out.
    register_functions({{"file.b", {"*"}}, {"file.a", {"png"}}, {"file.a_x", {"*"}}, {"file.none", {"txt"}}});
    const Json reply = get_supported_file_functions({"png"});
    // Names come back in byte order: "file.a" < "file.a_x" < "file.b".
    EXPECT_EQ(names(reply), (std::vector<std::string>{"file.a", "file.a_x", "file.b"}));
    ASSERT_TRUE(reply["items"].contains("file.a"));
    EXPECT_EQ(reply["items"]["file.a"]["name"], "file.a");
    EXPECT_EQ(reply["items"]["file.a"]["matches"]["extensions"], Json::array({"png"}));
    EXPECT_FALSE(reply["items"].contains("file.none"));
}

TEST_F(Matching, LogsTheSetsAtDebugLevel) {
    register_functions({{"file.a", {"png"}}});
    // The capture starts after registration, so only the call's own log lines are searched.
    testsupport::LogCapture log;
    get_supported_file_functions({"png"});
    EXPECT_TRUE(log.has(R"(DEBUG project::functions::file::methods: get_supported_functions for exts: {"png"})"))
        << log.dump();
    EXPECT_TRUE(log.has(R"(DEBUG project::functions::file::methods: supported_function_names: {"file.a"})"))
        << log.dump();
}

}  // namespace
