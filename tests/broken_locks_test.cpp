// Locks whose holder failed stay broken; readers give up after about 200 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "config/caller.h"
#include "config/init.h"
#include "main/startup.h"
#include "test_env.h"
#include "thelib/proc/sys.h"

using namespace project;

namespace {
template <class T>
void break_lock(thelib::Poisonable<T>& p) {
    try {
        p.with([](T&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
}
}  // namespace

TEST(BrokenLocks, HolderThatThrowsBreaksTheLock) {
    thelib::Poisonable<int> p(1);
    EXPECT_FALSE(p.is_broken());
    break_lock(p);
    EXPECT_TRUE(p.is_broken());
    EXPECT_FALSE(thelib::lock_with_retry(p).has_value());
}

TEST(BrokenLocks, SettingsRouteGivesUpAfterTheBound) {
    break_lock(config::init::USER_UI_CONFIG());
    const auto start = std::chrono::steady_clock::now();
    auto r = config::caller::route("ui", "get_all", "{}");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to acquire lock ui");
    EXPECT_GE(took, std::chrono::milliseconds(200));
    // the other document is unaffected
    EXPECT_TRUE(config::caller::route("file_function", "get_all", "{}"));
}

TEST(BrokenLocks, AppStatusAnswersEmptyVersionAndSkipsTheStore) {
    EXPECT_EQ(thelib::sys::get_app_version(), "unknown");
    EXPECT_EQ(thelib::sys::get_app_ver_dirname(), "vunknown");
    break_lock(config::init::APP_STATUS());
    main::startup::store_app_version();  // logs and does nothing
    EXPECT_EQ(thelib::sys::get_app_version(), "");
    EXPECT_EQ(thelib::sys::get_app_ver_dirname(), "v");
}
