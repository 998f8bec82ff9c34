#pragma once
// The release server and the key that signs releases and content packages:
// compiled-in defaults with environment overrides.
#include <string>

#include "thelib/base/result.h"
#include "thelib/crypto/minisign.h"

namespace project::app::release {

inline constexpr const char* kServerEnv = "QUILLMARSH_RELEASE_SERVER";
inline constexpr const char* kPubkeyEnv = "QUILLMARSH_UPDATER_PUBKEY";

struct Settings {
    std::string server;  // base address, without a trailing "/"
    std::string pubkey;  // Base64 of a minisign public-key file
    std::string endpoint() const { return server + "/latest/app.json"; }
};

// The compiled-in defaults with the environment's overrides, checked.
Result<Settings> settings_from_env();
// https, or http to a loopback address; answers the address without trailing "/".
Result<std::string> check_server(const std::string& server);
// The Base64 text of a two-line minisign public-key file holding an Ed25519 key.
Status check_pubkey(const std::string& pubkey);

}  // namespace project::app::release
