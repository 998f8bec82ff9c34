// A broken catalogue lock stays broken for the process, so these cases live
// in a binary of their own.
#include <gtest/gtest.h>

#include <chrono>

#include "functions/tool/read.h"
#include "main/invoke.h"
#include "support/command_check.h"
#include "support/tool_tree.h"

namespace {

namespace tool_read = project::functions::tool::read;
using testsupport::Json;
using clock_type = std::chrono::steady_clock;

// Breaks the process-wide catalogue lock in SetUp, with one tool already loaded, so each case sees
// it broken.
class BrokenCatalogue : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        // The break persists across cases, so later cases skip setup, which could not load tools
        // through a broken lock anyway.
        if (tool_read::TOOL_FUNCTIONS().is_broken()) return;  // an earlier case of this process broke it
        testsupport::set_app_version("0.7.1");
        testsupport::write_tool(testsupport::versioned_functions_dir(app_data()), "executables", "a",
                                testsupport::exe_definition("true"));
        // Loads "tool.exe.a" first so the cases can show that an entry survives the break.
        ASSERT_TRUE(tool_read::load_tools().has_value());
        try {
            // Throwing while this guard is held is what marks the lock broken.
            auto guard = tool_read::TOOL_FUNCTIONS().lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(tool_read::TOOL_FUNCTIONS().is_broken());
    }
};

// Loading fails at once with the broken-lock text, in under 150 ms. Direct access through lock()
// still finds the one entry.
TEST_F(BrokenCatalogue, LoadFailsAtOnce) {
    const auto start = clock_type::now();
    auto reply = project::main::invoke::action_call("load.tools", "{}");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
    EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(tool_read::TOOL_FUNCTIONS().lock()->count("tool.exe.a"), 1u);
}

// Each reader waits for more than 200 ms before failing with the acquire error; replies that go
// through the router carry an "error: " prefix.
TEST_F(BrokenCatalogue, ReadersWaitThenFail) {
    const std::string lock_error = "Failed to acquire lock TOOL_FUNCTIONS";
    using Read = std::function<std::string()>;
    const std::vector<std::pair<const char*, Read>> readers = {
        {"get_bin_path", [] { return tool_read::get_bin_path("tool.exe.a").error(); }},
        {"check_tool_available", [] { return tool_read::check_tool_available("tool.exe.a").error(); }},
        {"get_all_tools", [] { return testsupport::route_text("tool_data.get_all_tools", Json::object()); }},
        {"get_bin_path action",
         [] { return testsupport::route_text("tool_data.get_bin_path", Json{{"name", "tool.exe.a"}}); }},
        {"tool action", [] { return testsupport::route_text("tool.exe.a", Json::object()); }},
    };
    for (const auto& [name, read] : readers) {
        const auto start = clock_type::now();
        const std::string error = read();
        const auto waited = clock_type::now() - start;
        EXPECT_TRUE(error == lock_error || error == "error: " + lock_error) << name << ": " << error;
        EXPECT_GT(waited, std::chrono::milliseconds(200)) << name;
    }
}

}  // namespace
