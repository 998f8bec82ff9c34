// A broken registry lock stays broken for the process, so these cases live
// in a binary of their own.
#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "functions/file/methods.h"
#include "functions/file/read.h"
#include "main/invoke.h"
#include "support/function_tree.h"
#include "support/log_capture.h"

namespace {

using project::functions::file::read::FILE_FUNCTIONS;
using testsupport::Json;

// Breaks the registry lock once per process. Later cases find it already broken and skip setup,
// but file.a, loaded by the first case, is still in the registry.
class BrokenRegistry : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        if (FILE_FUNCTIONS().is_broken()) return;  // an earlier case of this process broke it
        testsupport::set_app_version("0.7.1");
        testsupport::write_function(testsupport::versioned_functions_dir(app_data()), "a",
                                    testsupport::file_definition(Json::array({"*"})));
        ASSERT_TRUE(project::functions::file::read::load_functions().has_value());
        // Throwing while the guard is held is what marks the lock broken. The exception is
        // swallowed here, so only the broken state remains.
        try {
            auto guard = FILE_FUNCTIONS().lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(FILE_FUNCTIONS().is_broken());
    }
};

TEST_F(BrokenRegistry, LoadFailsAndKeepsTheRegistry) {
    testsupport::LogCapture log;
    // The load action fails with the poisoned-lock text, which is logged once by the action layer
    // and once by the top-level call.
    auto reply = project::main::invoke::action_call("load.file.functions", "{}");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
    EXPECT_TRUE(log.has("ERROR project::app::actions: Failed do action `load.file.functions`: "
                        "poisoned lock: another task failed inside"))
        << log.dump();
    EXPECT_TRUE(log.has("ERROR project: Failed to call action: load.file.functions, params: {}, error: "
                        "poisoned lock: another task failed inside"))
        << log.dump();
    // No "Loaded" line appears, so the load stops before any scan finishes.
    EXPECT_EQ(log.count("Loaded"), 0u);
    // A broken lock still gives access to the contents, and the earlier entry is kept.
    EXPECT_EQ(FILE_FUNCTIONS().lock()->count("file.a"), 1u);
}

TEST_F(BrokenRegistry, MatcherAnswersAnEmptyObjectAndTheParseGoesOn) {
    testsupport::LogCapture log;
    // The matcher logs the lock error and returns an empty object instead of failing.
    EXPECT_EQ(project::functions::file::methods::get_supported_file_functions({"png"}), Json::object());
    EXPECT_TRUE(log.has("ERROR project::functions::file::methods: get_supported_functions: lock FILE_FUNCTIONS "
                        "error: poisoned lock: another task failed inside"))
        << log.dump();

    // The task parse still succeeds and reports no file functions.
    auto r = project::commands::command_router::route("path.parse_for_task", Json{{"input_paths", Json::array()}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->content["file_functions"], Json::object());
}

}  // namespace
