/*
 * Imports chosen environment variables from the user's login shell into this process.
 * Import::start launches the shell with a command that prints its whole environment between two
 * copies of a marker. finish() waits for the shell, cuts out the text between the markers with
 * env_listing (which strips escape sequences through strip_ansi), and calls setenv for each listed
 * line whose name is wanted. fix_vars runs both halves back to back, and fix() does so for PATH
 * alone.
 */
#include "main/fix_path_env.h"

#include <cstdlib>

#include "thelib/proc/process.h"
#include "thelib/text/utf8.h"

namespace project::main::fix_path_env {

namespace {
// Must match the marker echoed in the shell command below; whatever startup scripts print before
// the first copy or after the second is dropped.
constexpr std::string_view kMarker = "_SHELL_ENV_DELIMITER_";
}

std::string strip_ansi(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\x1b') {
            out += s[i];
            continue;
        }
        if (i + 1 >= s.size()) break;
        char kind = s[i + 1];
        if (kind == '[') {  // CSI: parameters, then one final byte
            std::size_t j = i + 2;
            while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
            i = j;
        } else if (kind == ']') {  // OSC: up to BEL or ESC backslash
            std::size_t j = i + 2;
            while (j < s.size() && s[j] != '\a' && !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
            // On ESC backslash, i lands on the backslash and the increment skips it; on BEL the
            // increment skips the BEL. An unterminated sequence runs to the end of the text.
            i = (j < s.size() && s[j] == '\x1b') ? j + 1 : j;
        } else {
            i += 1;  // two-byte sequence
        }
    }
    return out;
}

std::optional<std::string> env_listing(const std::string& output) {
    auto first = output.find(kMarker);
    if (first == std::string::npos) return std::nullopt;
    auto start = first + kMarker.size();
    auto second = output.find(kMarker, start);
    if (second == std::string::npos) return std::nullopt;
    return strip_ansi(output.substr(start, second - start));
}

Status fix_vars(const std::vector<std::string>& names) { return fix_vars(names, std::chrono::seconds(10)); }

Status fix_vars(const std::vector<std::string>& names, std::chrono::milliseconds give_up) {
    return Import::start(names, give_up).finish();
}

Import Import::start(std::vector<std::string> names, std::chrono::milliseconds give_up) {
    const char* shell_env = std::getenv("SHELL");
    const std::string shell = shell_env ? shell_env : "/bin/zsh";
    thelib::process::Options options;
    options.extra_env = {{"DISABLE_AUTO_UPDATE", "true"}};
    options.timeout = give_up;
    options.new_session = true;  // no controlling terminal to wait on
    return Import(std::move(names),
                  thelib::process::start(
                      {shell, "-ilc", "echo -n \"_SHELL_ENV_DELIMITER_\"; env; echo -n \"_SHELL_ENV_DELIMITER_\"; exit"},
                      options));
}

Status Import::finish() {
    if (!shell_) return fail(shell_.error());
    const auto out = shell_->wait();
    const std::vector<std::string>& names = names_;
    if (out.timed_out) return fail("the login shell did not answer in time");
    if (!out.success()) return fail(thelib::utf8::lossy(out.err));
    const std::string text = thelib::utf8::lossy(out.out);
    auto listing = env_listing(text);
    if (!listing) return fail(text);
    std::size_t i = 0;
    // Using <= lets the last line count even without a newline after it: with "A=1\nB=2" the
    // second pass finds no newline, takes "B=2" and moves i past the end.
    while (i <= listing->size()) {
        auto nl = listing->find('\n', i);
        if (nl == std::string::npos) nl = listing->size();
        std::string line = listing->substr(i, nl - i);
        i = nl + 1;
        auto eq = line.find('=');
        // Lines without '=' are skipped; the name ends at the first '=', so a value such as "a=b"
        // stays whole.
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        for (const auto& wanted : names)
            if (name == wanted) ::setenv(name.c_str(), line.c_str() + eq + 1, 1);
    }
    return {};
}

Status fix() { return fix_vars({"PATH"}); }

}  // namespace project::main::fix_path_env
