/*
 * Text actions over JSON parameters: literal replacement driven by a map, whole-word replacement,
 * splitting, and regular-expression extract, find-all and match. Each handler checks its
 * parameters first, works on UTF-8 text, and steps one decoded character at a time where an empty
 * key or separator needs character boundaries. Results are wrapped as an "ok" reply through
 * answer, and a bad parameter comes back as a failed result with a short message. The handlers are
 * bound to their action names by a registry group built with the program's statics.
 */
#include "commands/text_cmd.h"
#include "commands/registry.h"

#include <cstdint>

#include "commands/utils.h"
#include "thelib/base/parallel.h"
#include "thelib/text/regex.h"
#include "thelib/text/unicode.h"

namespace project::commands::text_cmd {

namespace {

using thelib::regex::Regex;
namespace unicode = thelib::unicode;

// Starts from the default reply so the status stays "ok" and only the content is set.
CommandResult answer(Json content) {
    CommandResult result = CommandResult::default_();
    result.content = std::move(content);
    return result;
}

Result<Regex> compile(const std::string& pattern) {
    auto re = Regex::compile(pattern);
    // Compile errors are prefixed so callers can tell a bad pattern from a bad parameter.
    if (!re) return fail("pattern error: " + re.error());
    return re;
}

// Views into the parameters, which outlive the handler's use of them.
struct TextAndPattern {
    const std::string& text;
    const std::string& pattern;
};

// Fails on the first absent or non-text parameter, checking "text" before "pattern".
Result<TextAndPattern> text_and_pattern(const Json& params) {
    auto text = TRY(utils::required_text(params, "text"));
    auto pattern = TRY(utils::required_text(params, "pattern"));
    return TextAndPattern{*text, *pattern};
}

// Returns the byte index just past the character starting at i, as decode_at reports it through
// its out parameter; a multi-byte character is thus never cut.
std::size_t next_char(std::string_view text, std::size_t i) {
    std::size_t next = 0;
    unicode::decode_at(text, i, next);
    return next;
}

// An empty key matches at every character boundary, both ends included.
std::string replace_all(const std::string& text, const std::string& key, const std::string& value) {
    std::string out;
    // With key "" and value "-", text "ab" becomes "-a-b-" and an empty text becomes just "-".
    if (key.empty()) {
        out += value;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t next = next_char(text, i);
            out.append(text, i, next - i);
            out += value;
            i = next;
        }
        return out;
    }
    std::size_t pos = 0;
    // Matches are taken left to right without overlap, so "aaa" with key "aa" and value "b" gives
    // "ba".
    for (auto j = text.find(key); j != std::string::npos; j = text.find(key, pos)) {
        out.append(text, pos, j - pos);
        out += value;
        pos = j + key.size();
    }
    out.append(text, pos);
    return out;
}

// True when exactly one side of i is a word character; both ends of the text count as non-word. In
// "a b", index 1 is a boundary and index 0 is one too.
bool is_word_boundary(std::string_view text, std::size_t i) {
    std::size_t unused = 0;
    bool before = i > 0 && unicode::is_word_char(unicode::decode_before(text, i, unused));
    bool after = i < text.size() && unicode::is_word_char(unicode::decode_at(text, i, unused));
    return before != after;
}

// Occurrences of the key, taken literally, that have a word boundary on both sides.
std::string replace_whole_words(const std::string& text, const std::string& key, const std::string& value) {
    std::string out;
    if (key.empty()) {
        // The boundary test runs before the end check, so the end of the text is tested once. In
        // "ab cd" with value "|", the result is "|ab| |cd|".
        for (std::size_t i = 0;; i = next_char(text, i)) {
            if (is_word_boundary(text, i)) out += value;
            if (i >= text.size()) break;
            std::size_t next = next_char(text, i);
            out.append(text, i, next - i);
        }
        return out;
    }
    std::size_t pos = 0;
    for (auto j = text.find(key); j != std::string::npos;) {
        // For "cat cats" and key "cat", the match at 0 has boundaries at 0 and 3 and is replaced.
        // The one at 4 fails at 7, between "t" and "s".
        if (is_word_boundary(text, j) && is_word_boundary(text, j + key.size())) {
            out.append(text, pos, j - pos);
            out += value;
            pos = j + key.size();
            j = text.find(key, pos);
        } else {
            // A refused candidate restarts the search one character on, so an overlapping
            // occurrence that does stand alone is still found.
            j = text.find(key, next_char(text, j));
        }
    }
    out.append(text, pos);
    return out;
}

using Replacer = std::string (*)(const std::string&, const std::string&, const std::string&);

Result<CommandResult> replace_with_map(const Json& params, Replacer replace) {
    const Json* text = utils::find_param(params, "text");
    if (!text || !text->is_string()) return fail("text must be a string");
    const Json* map = utils::find_param(params, "map");
    if (!map || !map->is_object()) return fail("map must be a object");
    std::string out = text->get<std::string>();
    // Object keys come in byte order; each step works on the result of the ones before.
    for (const auto& [key, value] : map->items()) {
        // A non-text value fails the whole action, and the replacements already made are dropped.
        if (!value.is_string()) return fail("map value must be a string");
        // The steps chain, so the map {"a":"b","b":"c"} turns "a" into "c".
        out = replace(out, key, value.get_ref<const std::string&>());
    }
    return answer(out);
}

}  // namespace

Result<CommandResult> replace_text(const Json& params) { return replace_with_map(params, replace_all); }

Result<CommandResult> replace_words(const Json& params) { return replace_with_map(params, replace_whole_words); }

Result<CommandResult> split_text(const Json& params) {
    const Json* text = utils::find_param(params, "text");
    if (!text || !text->is_string()) return fail("text must be a string");
    const Json* sep = utils::find_param(params, "separator");
    if (!sep || !sep->is_string()) return fail("separator must be a string");
    const auto& t = text->get_ref<const std::string&>();
    const auto& s = sep->get_ref<const std::string&>();

    Json pieces = Json::array();
    // An empty separator yields an empty piece at each end around every character: "ab" gives ["",
    // "a", "b", ""] and an empty text gives ["", ""].
    if (s.empty()) {
        pieces.push_back("");
        for (std::size_t i = 0; i < t.size();) {
            std::size_t next = next_char(t, i);
            pieces.push_back(t.substr(i, next - i));
            i = next;
        }
        pieces.push_back("");
        return answer(std::move(pieces));
    }
    std::size_t pos = 0;
    // A separator at the start or end, or two in a row, gives empty pieces: "a,,b" with "," gives
    // ["a", "", "b"].
    for (auto j = t.find(s); j != std::string::npos; j = t.find(s, pos)) {
        pieces.push_back(t.substr(pos, j - pos));
        pos = j + s.size();
    }
    pieces.push_back(t.substr(pos));
    return answer(std::move(pieces));
}

Result<CommandResult> regex_extract(const Json& params) {
    auto args = TRY(text_and_pattern(params));
    const std::string& text = args.text;
    const Json* captures = utils::find_param(params, "captures");
    if (!captures) return fail("`captures` is required");
    if (!captures->is_array()) return fail("`captures` must be a array");

    auto re = TRY(compile(args.pattern));
    // The outer failure is a pattern error, and an empty inner value means no match.
    auto found = re.captures_at(text);
    if (!found) return fail("pattern error: " + found.error());
    if (!*found) return fail("pattern not match");
    const auto& groups = **found;

    Json out = Json::array();
    for (const auto& index : *captures) {
        auto g = utils::non_negative_integer(index);
        if (!g) return fail("capture index must be a number");
        // Fails when the index is past the group count or names a group that took part in no
        // match.
        if (*g >= groups.size() || !groups[*g]) return fail("capture index out of range");
        const auto& span = *groups[*g];
        // Each captured text is trimmed; an empty "captures" list gives an empty array.
        out.push_back(std::string(unicode::trim(std::string_view(text).substr(span.start, span.end - span.start))));
    }
    return answer(std::move(out));
}

Result<CommandResult> regex_find_all(const Json& params) {
    auto args = TRY(text_and_pattern(params));

    auto re = TRY(compile(args.pattern));
    auto spans = re.find_all(args.text);
    if (!spans) return fail("pattern error: " + spans.error());
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    // Sized first so each range fills only its own slots, from first to last, without growing the
    // array.
    items.resize(spans->size());
    // Matches spread over a text larger than the caches cost a miss each: copied out on several cores.
    const std::string_view text(args.text);
    thelib::parallel::for_ranges(items.size(), 8192, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) items[i] = text.substr((*spans)[i].start, (*spans)[i].end - (*spans)[i].start);
    });
    return answer(std::move(out));
}

Result<CommandResult> regex_match(const Json& params) {
    const Json* text = utils::find_param(params, "text");
    if (!text || !text->is_string()) return fail("Missing `text` parameter");

    std::vector<std::string> patterns;
    const Json* list = utils::find_param(params, "patterns");
    // An empty "patterns" array falls back to "pattern", which must then be a non-empty text.
    if (list && list->is_array() && !list->empty()) {
        // A non-text element is the empty pattern, which matches everything.
        for (const auto& p : *list) patterns.push_back(p.is_string() ? p.get<std::string>() : std::string());
    } else {
        const Json* one = utils::find_param(params, "pattern");
        if (!one || !one->is_string() || one->get_ref<const std::string&>().empty())
            return fail("Missing `patterns` or `pattern` parameter");
        patterns.push_back(one->get<std::string>());
    }

    // Compiled one at a time: patterns after the first match are never looked at.
    for (const auto& p : patterns) {
        auto re = TRY(compile(p));
        auto hit = re.is_match(text->get_ref<const std::string&>());
        if (!hit) return fail("pattern error: " + hit.error());
        // Stops at the first hit, so an invalid pattern later in the list fails the action only
        // when no earlier one matched.
        if (*hit) return answer(true);
    }
    return answer(false);
}

namespace {

// Binds each text action name to its handler under the group "text_cmd".
const registry::Group kActions("text_cmd", {
    {"text.regex.extract", regex_extract},
    {"text.regex.find_all", regex_find_all},
    {"text.regex.match", regex_match},
    {"text.replace", replace_text},
    {"text.replace_words", replace_words},
    {"text.split", split_text},
});

}  // namespace

}  // namespace project::commands::text_cmd
