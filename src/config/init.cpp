/*
 * Each settings document is a function-local static, built on the first call and shared by every
 * later caller through its Poisonable wrapper.
 */
#include "config/init.h"

namespace project::config::init {

Poisonable<structures::AppConfig>& USER_UI_CONFIG() {
    static Poisonable<structures::AppConfig> value(structures::AppConfig::new_("user", "ui"));
    return value;
}

Poisonable<structures::AppConfig>& USER_MARSH_CONFIG() {
    static Poisonable<structures::AppConfig> value(structures::AppConfig::new_("user", "file_function"));
    return value;
}

}  // namespace project::config::init
