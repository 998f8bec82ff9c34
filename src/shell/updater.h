#pragma once
// The updater's settings; the check, download and install live in app/app_update.
#include "app/app_update.h"
#include "app/release.h"

namespace project::shell::updater {

using app::release::kPubkeyEnv;
using app::release::kServerEnv;
using app::release::Settings;
using app::release::check_pubkey;
using app::release::check_server;
using app::release::settings_from_env;
using app::app_update::compare_versions;

}  // namespace project::shell::updater
