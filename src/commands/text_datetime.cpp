// Cuts a date-time text at fixed separators; no calendar rules apply.
#include "commands/text_datetime.h"
#include "commands/registry.h"

#include <string>
#include <string_view>
#include <vector>

#include "commands/utils.h"
#include "thelib/text/unicode.h"

namespace project::commands::text_datetime {

namespace {

// Every separator counts, so "a--b" gives ["a", "", "b"] and a text without one gives a single
// part.
std::vector<std::string> split_at(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (auto j = text.find(sep); j != std::string_view::npos; j = text.find(sep, pos)) {
        out.emplace_back(text.substr(pos, j - pos));
        pos = j + 1;
    }
    out.emplace_back(text.substr(pos));
    return out;
}

// The third part of the text: "-05:00" keeps its sign, "08:00" lost its "+" to the rewrite.
std::string zone_of(std::string_view part) {
    // For a fractional time written "h:m:s.f-05:00", the dot turns to a space, so the third part
    // is "f-05:00" and this returns "-05:00".
    if (auto dash = part.find('-'); dash != std::string_view::npos) {
        auto rest = part.substr(dash + 1);
        return "-" + std::string(rest.substr(0, rest.find('-')));
    }
    // "h:m:s+08:00" loses its "+" to a space, leaving "08:00" as the third part, which becomes
    // "+08:00".
    if (part.find(':') != std::string_view::npos) return "+" + std::string(part);
    return "";
}

}  // namespace

Result<CommandResult> datetime_split(const Json& params) {
    const Json* value = utils::find_param(params, "datetime");
    if (!value || !value->is_string()) return fail("Missing `datetime` parameter");

    std::string text;
    for (char c : value->get_ref<const std::string&>()) {
        // "Z" is dropped, and "T", "+" and "." become spaces, so the date, time, fraction and zone
        // fall into separate whitespace parts.
        if (c == 'Z') continue;
        text += (c == 'T' || c == '+' || c == '.') ? ' ' : c;
    }
    auto parts = thelib::unicode::split_white_space(text);
    if (parts.size() < 2) return fail("Invalid datetime format");

    auto date = split_at(parts[0], '-');
    // The date must have exactly three dash-separated parts, but the parts themselves are not
    // checked.
    if (date.size() != 3) return fail("Invalid date format");
    auto time = split_at(parts[1], ':');
    if (time.size() < 2) return fail("Invalid time format");

    CommandResult result = CommandResult::default_();
    result.content = Json{
        {"{year}", date[0]},
        {"{month}", date[1]},
        {"{day}", date[2]},
        {"{hour}", time[0]},
        {"{minute}", time[1]},
        {"{second}", time.size() > 2 ? time[2] : std::string("00")},
        {"timezone", parts.size() > 2 ? zone_of(parts[2]) : std::string()},
    };
    return result;
}

namespace {

const registry::Group kActions("text_datetime", {
    {"text.datetime.split", datetime_split},
});

}  // namespace

}  // namespace project::commands::text_datetime
