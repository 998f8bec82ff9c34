/*
 * Runs an external program for a shell action. execute takes the program name and the request's
 * parameters, and turns its "arguments" array into strings through convert_args_to_strings and
 * process_arg. It then runs the program through thelib::shell::run_command and replies with its
 * standard output. Nested arrays are flattened in order, strings and numbers become text, and any
 * other value fails the call before anything runs.
 */
#include "commands/shell_cmd.h"

#include <charconv>

#include "thelib/proc/shell.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::commands::shell_cmd {

namespace {

constexpr std::string_view kTarget = "project::commands::shell_cmd";

// Shortest digits that read back as the same double, never an exponent.
std::string plain_decimal(double value) {
    // The longest fixed form of a finite double fits in 400 bytes. If to_chars fails anyway, the
    // JSON dump of the value is used.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{}) return thelib::json::dump(Json(value));
    return std::string(buf, end);
}

Status process_arg(const Json& arg, std::vector<std::string>& out) {
    switch (arg.type()) {
    case Json::value_t::string: out.push_back(arg.get<std::string>()); return {};
    case Json::value_t::number_unsigned: out.push_back(std::to_string(arg.get<std::uint64_t>())); return {};
    case Json::value_t::number_integer: {
        auto n = arg.get<std::int64_t>();
        // Non-negative integers print exactly. Negative ones go through plain_decimal, so -5 gives
        // "-5".
        out.push_back(n >= 0 ? std::to_string(n) : plain_decimal(static_cast<double>(n)));
        return {};
    }
    // Fixed notation avoids exponents: 1e21 gives "1000000000000000000000" and 2.5 gives "2.5".
    case Json::value_t::number_float: out.push_back(plain_decimal(arg.get<double>())); return {};
    case Json::value_t::array:
        for (const auto& item : arg)
            if (auto st = process_arg(item, out); !st) return st;
        return {};
    // Booleans, null and objects all fail. The dumped value is logged and also put in the message.
    default: {
        const std::string text = thelib::json::dump(arg);
        log::error(kTarget, "Invalid type of command argument: {}", thelib::log_text::text(text));
        return fail("Invalid type of command argument : " + text);
    }
    }
}

}  // namespace

Result<std::vector<std::string>> convert_args_to_strings(const Json& args) {
    std::vector<std::string> out;
    // A value that is not an array gives an empty list, not an error.
    if (!args.is_array()) return out;
    for (const auto& arg : args)
        if (auto st = process_arg(arg, out); !st) return fail(st.error());
    return out;
}

Result<CommandResult> execute(const std::string& program, const Json& params) {
    static const Json kNoArgs = Json::array();
    const Json* arguments = &kNoArgs;
    if (params.is_object())
        if (auto it = params.find("arguments"); it != params.end() && it->is_array()) arguments = &*it;
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "run shell command: {}, args: {}", program, thelib::log_text::value(*arguments));

    auto args = TRY(convert_args_to_strings(*arguments));
    // Only the key's presence matters, so "ignore_error": false ignores errors too.
    const bool ignore_error = params.is_object() && params.contains("ignore_error");

    auto out = thelib::shell::run_command(program, args);
    CommandResult result;
    if (out) {
        result.content = std::move(out->text);
        // When the output was cut at kMaxOutput, the cut text is still returned and a note is put
        // in message.
        if (out->cut) result.message = thelib::shell::cut_note("standard output", thelib::process::kMaxOutput);
        return result;
    }
    // With ignore_error set, the failure text becomes the content of a successful reply, logged
    // first as a warning.
    if (ignore_error) {
        log::warn(kTarget, "Ignoring error: {}", thelib::log_text::text(out.error()));
        result.content = out.error();
        return result;
    }
    log::error(kTarget, "Failed to executing command: {}", thelib::log_text::text(out.error()));
    return fail(out.error());
}

}  // namespace project::commands::shell_cmd
