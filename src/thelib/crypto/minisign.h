#pragma once
// minisign signatures (libsodium): Ed25519 over the BLAKE2b-512 hash of the
// file ("ED"), or over the file itself (the legacy "Ed"), plus the global
// signature over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <string>

#include "thelib/base/result.h"

namespace project::thelib::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// From the text of a public-key file, or from the Base64 of that text.
Result<PublicKey> parse_public_key(const std::string& text);
Result<PublicKey> parse_public_key_base64(const std::string& base64_of_file);

// Checks the signature file text (the ".minisig" content) of the file at path;
// the error says why it does not verify.
Status verify_file(const std::string& path, const std::string& signature_file, const PublicKey& key);

Result<std::string> base64_decode(const std::string& text);

}  // namespace project::thelib::minisign
