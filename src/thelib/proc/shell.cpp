/*
 * Runs other programs through process::run and turns how they end into a result: run_command
 * builds the argument vector, logs at debug level, and maps a timeout, a zero exit status or any
 * other end to text or failure. exec_command and exec_opener keep only the text. Outputs are
 * decoded lossily as UTF-8 before trimming, so trim_white_space can assume valid UTF-8.
 */
#include "thelib/proc/shell.h"

#include "thelib/platform/desktop.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"
#include "thelib/text/utf8.h"

namespace project::thelib::shell {

namespace {

constexpr std::string_view kTarget = "project::thelib::shell";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at s[i] of valid UTF-8, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    // The lead byte gives the length and its payload bits: C3 A9 has length 2, mask 0x1F keeps
    // 0x03, and (0x03 << 6) | 0x29 is U+00E9.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

std::string status_text(const process::Output& o) {
    if (o.exited) return "exit status: " + std::to_string(o.exit_code);
    return "signal: " + std::to_string(o.signal);
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, len] = decode_at(text, begin);
        if (!is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the last code point's lead byte: a text ending in
        // E3 80 80 lands on E3, decodes to U+3000, and end moves before it.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_at(text, start).first)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

Result<std::string> exec_command(const std::string& program, const std::vector<std::string>& args) {
    return exec_command(program, args, process::Options{});
}

Result<std::string> exec_command(const std::string& program, const std::vector<std::string>& args,
                                 const process::Options& options) {
    CommandOutput output = TRY(run_command(program, args, options));
    if (output.cut) log::warn(kTarget, "exec command: {}", cut_note("standard output", options.max_output));
    return std::move(output.text);
}

std::string cut_note(std::string_view stream, std::size_t max_output) {
    return std::string(stream) + " cut at " + std::to_string(max_output) + " bytes";
}

Result<CommandOutput> run_command(const std::string& program, const std::vector<std::string>& args,
                                  const process::Options& options) {
    if (log::enabled(log::Level::debug)) log::debug(kTarget, "exec command: {}, args: {}", program, log_text::cut(log_text::address_text(json::debug_list(args))));
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    const process::Output output = TRY(process::run(argv, options));
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "exec command output: Output {{ status: {}, stdout: {}, stderr: {} }}",
                   status_text(output), log_text::quoted(output.out), log_text::quoted(output.err));
    // Checked first, as a killed child would otherwise fail with its standard error; the
    // dereference assumes the options set a timeout.
    if (output.timed_out) {
        const auto ms = options.timeout->count();
        // 10000 gives "Timed out after 10 s", and 1500 gives "Timed out after 1500 ms".
        std::string err = "Timed out after " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
        log::error(kTarget, "exec command failed: {}", err);
        return fail(std::move(err));
    }
    // A non-zero status and a signal both fall through to the failure below.
    if (output.exited && output.exit_code == 0) {
        std::string out = trim_white_space(utf8::lossy(output.out));
        if (log::enabled(log::Level::debug)) log::debug(kTarget, "exec command success: {}", log_text::text(out));
        return CommandOutput{std::move(out), output.out_cut};
    }
    std::string err = trim_white_space(utf8::lossy(output.err));
    // With the default limit the note reads " (standard error cut at 67108864 bytes)"; the trimmed
    // text before it may be empty.
    if (output.err_cut) err += " (" + cut_note("standard error", options.max_output) + ")";
    log::error(kTarget, "exec command failed: {}", log_text::text(err));
    return fail(std::move(err));
}

Result<std::string> exec_opener(const std::string& target) {
    process::Options options;
    // The opener may hand the target to a program that keeps the pipes open, so reading stops when
    // the opener ends.
    options.stop_at_exit = true;
    return exec_command(platform::opener_program(), {target}, options);
}

}  // namespace project::thelib::shell
