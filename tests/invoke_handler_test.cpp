// The invoke handler in process: every call settles exactly once, with an
// error reply when its handler throws.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "commands/registry.h"
#include "main/invoke.h"
#include "test_env.h"

namespace {

using project::commands::structures::CommandResult;
using project::main::invoke::Reply;
using testsupport::Json;

project::Result<CommandResult> throws_std(const Json&) { throw std::runtime_error("boom"); }
project::Result<CommandResult> throws_other(const Json&) { throw 7; }

const project::commands::registry::Group kThrowing("test_throwing", {
    {"test.throws.std", throws_std},
    {"test.throws.other", throws_other},
});

class InvokeHandler : public testsupport::FreshHome {};

TEST_F(InvokeHandler, AThrowingHandlerSettlesWithAnErrorReply) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"action_call", {{"action", "test.throws.std"}, {"params", "{}"}}, "internal error: boom"},
        {"action_call", {{"action", "test.throws.other"}, {"params", "{}"}}, "internal error"},
        {"file_function_command_invoke", {{"command", "test.throws.std"}, {"params", "{}"}}, "internal error: boom"},
        {"file_function_command_invoke", {{"command", "test.throws.other"}, {"params", "{}"}}, "internal error"},
    };
    project::main::invoke::InvokeHandler handler(2);
    std::atomic<int> settled{0};
    for (const auto& c : cases) {
        std::promise<Reply> reply;
        ASSERT_TRUE(handler.handle(c.command, c.args, [&](Reply r) {
            ++settled;
            reply.set_value(std::move(r));
        }));
        const Reply r = reply.get_future().get();
        EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(r.text, c.error) << c.command << " " << c.args.dump();
    }
    handler.join();
    EXPECT_EQ(settled.load(), 4);
}

}  // namespace
