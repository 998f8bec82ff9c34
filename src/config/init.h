#pragma once
// Process-wide state, created on first use.
#include "config/structures.h"
#include "thelib/poison.h"

namespace project::config::init {

using thelib::Poisonable;

Poisonable<structures::AppStatus>& APP_STATUS();
Poisonable<structures::AppConfig>& USER_UI_CONFIG();
Poisonable<structures::AppConfig>& USER_MARSH_CONFIG();

}  // namespace project::config::init
