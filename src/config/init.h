#pragma once
// Process-wide state, created on first use.
#include "config/structures.h"
#include "thelib/base/poison.h"
#include "thelib/proc/sys.h"

namespace project::config::init {

using thelib::Poisonable;

// Kept where the helpers below config can read it.
using thelib::sys::APP_STATUS;
Poisonable<structures::AppConfig>& USER_UI_CONFIG();
Poisonable<structures::AppConfig>& USER_MARSH_CONFIG();

}  // namespace project::config::init
