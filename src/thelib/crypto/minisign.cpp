/*
 * Checks minisign signatures with libsodium: key and signature files are split into lines and
 * their Base64 lines decoded, then verify_fd checks the Ed25519 signature over either the file's
 * bytes or its BLAKE2b hash, and after it the second signature that binds the trusted comment.
 * libsodium is initialised on first use by init.
 */
#include "thelib/crypto/minisign.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <sodium.h>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/fs/file_io.h"

namespace project::thelib::minisign {

namespace {

Status init() {
    // The static runs sodium_init once; a failure is kept and reported by every later call.
    static const int rc = sodium_init();
    if (rc < 0) return fail("libsodium could not be initialised");
    return {};
}

// The lines of a text without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    // Strips one trailing CR per line; a final newline adds no empty line, so "a\r\nb\n" gives a
    // and b.
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

}  // namespace

Result<std::string> base64_decode(const std::string& text) {
    if (auto st = init(); !st) return fail(st.error());
    if (text.empty()) return std::string();
    // Decoded Base64 is never longer than its text, so the text's length is enough room.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("not Base64 text");
    out.resize(len);
    return out;
}

Result<PublicKey> parse_public_key(const std::string& text) {
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail("not a minisign public-key file");
    auto raw = base64_decode(lines[1]);
    // The 42 bytes are the algorithm tag Ed, an 8-byte key id and the 32-byte public key, copied
    // out below.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

// Two layers: the argument is Base64 of the whole key file, whose second line is itself Base64.
Result<PublicKey> parse_public_key_base64(const std::string& base64_of_file) {
    auto file = base64_decode(base64_of_file);
    if (!file) return fail("not Base64 text");
    return parse_public_key(*file);
}

Status verify_file(const std::string& path, const std::string& signature_file, const PublicKey& key) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error());
    return verify_fd(fd.get(), signature_file, key);
}

Status verify_fd(int file, const std::string& signature_file, const PublicKey& key) {
    if (auto st = init(); !st) return st;
    const auto lines = lines_of(signature_file);
    // Four lines: untrusted comment, signature, trusted comment, and the global signature over
    // that comment.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return fail("not a minisign signature file");
    auto sig = base64_decode(lines[1]);
    // 74 bytes: a 2-byte algorithm tag, the 8-byte key id and the 64-byte signature starting at
    // offset 10.
    if (!sig || sig->size() != 74) return fail("not a minisign signature");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return fail("not a minisign signature");
    // ED means the signature covers the file's 64-byte BLAKE2b hash from crypto_generichash; Ed
    // means it covers the file's bytes themselves.
    const bool prehashed = sig->compare(0, 2, "ED") == 0;
    if (!prehashed && sig->compare(0, 2, "Ed") != 0) return fail("unknown signature algorithm");
    // Comparing key ids first gives a clearer error than a failed verification would.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail("the signature was made with another key");
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

    // Rewinds so the whole file is verified whatever the descriptor's offset; a descriptor that
    // cannot seek fails here.
    if (::lseek(file, 0, SEEK_SET) != 0) return fail(last_os_error());
    int rc = -1;
    if (prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<unsigned char> buf(1 << 16);
        for (;;) {
            const ssize_t n = ::read(file, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            if (n == 0) break;
            crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
        }
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        rc = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
    } else {
        // Here the whole file is held in memory for the one verification call.
        auto whole = file_io::read_all(file);
        if (!whole) return fail(whole.error());
        rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(whole->data()), whole->size(),
                                         key.key.data());
    }
    if (rc != 0) return fail("the signature does not match the file");

    const std::string comment = lines[2].substr(std::strlen("trusted comment: "));
    // The global signature covers the 64 signature bytes followed by the comment text, so a
    // changed comment, or one paired with another signature, fails this check.
    std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
    signed_part += comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    key.key.data()) != 0)
        return fail("the trusted comment's signature does not match");
    return {};
}

}  // namespace project::thelib::minisign
