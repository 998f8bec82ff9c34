/*
 * Builds a throw-away Ed25519 key pair per Signer and writes the public-key file and ".minisig"
 * signature text in minisign's layout, so tests can check signature verification against keys they
 * control. Each signature signs the message (the data itself when legacy, otherwise its 64-byte
 * BLAKE2b hash), then a second global signature covers that signature followed by the trusted
 * comment. The key id and public key go into the key file, and the same id goes into every
 * signature, so a verifier can match them.
 */
#pragma once
// A throw-away minisign key pair for tests, and signatures in both forms.
#include <sodium.h>

#include <array>
#include <string>

namespace testsupport {

inline std::string b64(const std::string& raw) {
    // The encoded length counts a terminating NUL, which is why the last character is cut off
    // below.
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

class Signer {
public:
    Signer() {
        // libsodium must be initialised before any key or random call; the tests cannot run
        // without it, so failure aborts.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk_.data(), sk_.data());
        // Eight random bytes of key id per Signer, so signatures from two Signers carry different
        // ids.
        randombytes_buf(id_.data(), id_.size());
    }
    // The public-key file's text.
    std::string public_key_file() const {
        // The base64 body is the two bytes "Ed", then the 8-byte id, then the 32-byte public key.
        return "untrusted comment: minisign public key\n" + b64("Ed" + bytes(id_) + bytes(pk_)) + "\n";
    }
    // What QUILLMARSH_UPDATER_PUBKEY holds.
    std::string public_key_setting() const { return b64(public_key_file()); }
    // The ".minisig" text for data; legacy signs the data itself ("Ed").
    std::string sign(const std::string& data, bool legacy = false, const std::string& comment = "timestamp:1") const {
        std::string message = data;
        if (!legacy) {
            // Non-legacy mode pre-hashes the data with BLAKE2b at its largest output, 64 bytes,
            // and signs that hash instead.
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            message.assign(reinterpret_cast<char*>(hash), sizeof hash);
        }
        std::string sig = sign_raw(message);
        // The global signature covers the 64 signature bytes followed by the comment text, so
        // changing the trusted comment alone breaks verification.
        std::string global = sign_raw(sig + comment);
        return "untrusted comment: signature from minisign secret key\n" + b64((legacy ? "Ed" : "ED") + bytes(id_) + sig) +
               "\ntrusted comment: " + comment + "\n" + b64(global) + "\n";
    }

private:
    template <std::size_t N>
    static std::string bytes(const std::array<unsigned char, N>& a) {
        return std::string(reinterpret_cast<const char*>(a.data()), N);
    }
    std::string sign_raw(const std::string& m) const {
        unsigned char sig[crypto_sign_BYTES];
        // A detached signature is always crypto_sign_BYTES (64) long, and only the signature is
        // returned, not the message.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk_.data());
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
    std::array<unsigned char, 8> id_{};
};

}  // namespace testsupport
