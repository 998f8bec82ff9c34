/*
 * Keeps the one action table behind the registry interface. It holds an exact-name map whose
 * entries are either handlers or built-ins, plus a list of prefix handlers. The Group, BuiltIns
 * and Prefixes constructors fill the table while each command file's static objects are built;
 * find and names read it afterwards. Any name clash prints a message to stderr and aborts the
 * process.
 */
#include "commands/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <variant>

namespace project::commands::registry {

namespace {

struct Table {
    // Keys are string_views into the names given at registration, so those texts must outlive the
    // table.
    std::unordered_map<std::string_view, std::variant<Handler, BuiltIn>> exact;
    std::vector<std::pair<std::string_view, PrefixHandler>> prefixes;
};

// Filled during static initialisation only; read-only afterwards.
Table& table() {
    // A function-local static is built on first use, so registrations from other files' static
    // objects work whatever order those files are initialised in.
    static Table t;
    return t;
}

[[noreturn]] void twice(std::string_view name, std::string_view group) {
    std::fprintf(stderr, "action %.*s registered twice (group %.*s)\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(group.size()), group.data());
    std::abort();
}

template <class H>
void add_exact(std::string_view group, std::string_view name, const H& handler) {
    // emplace keeps an existing entry and returns false. Handlers and built-ins share one
    // namespace, so a clash between them aborts too.
    if (!table().exact.emplace(name, handler).second) twice(name, group);
}

}  // namespace

Group::Group(std::string_view group, std::initializer_list<std::pair<std::string_view, Handler>> rows) {
    for (const auto& [name, handler] : rows) add_exact(group, name, handler);
}

BuiltIns::BuiltIns(std::string_view group, std::initializer_list<std::pair<std::string_view, BuiltIn>> rows) {
    for (const auto& [name, handler] : rows) add_exact(group, name, handler);
}

Prefixes::Prefixes(std::string_view group, std::initializer_list<std::pair<std::string_view, PrefixHandler>> rows) {
    auto& prefixes = table().prefixes;
    for (const auto& [prefix, handler] : rows) {
        // Prefixes clash when either one starts the other, so "app." and "app.tool." cannot both
        // be registered. As a result, at most one prefix can match any action.
        for (const auto& [other, _] : prefixes)
            if (other.starts_with(prefix) || prefix.starts_with(other)) twice(prefix, group);
        prefixes.emplace_back(prefix, handler);
    }
}

Row find(std::string_view action) {
    const auto& t = table();
    // Prefixes are checked first by linear scan, so an action under a registered prefix never
    // reaches an exact entry.
    for (const auto& [prefix, handler] : t.prefixes)
        if (action.starts_with(prefix)) return Row{.prefixed = &handler};
    auto it = t.exact.find(action);
    if (it == t.exact.end()) return {};
    if (const auto* h = std::get_if<Handler>(&it->second)) return Row{.handler = h};
    return Row{.built_in = std::get_if<BuiltIn>(&it->second)};
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    // Built-ins are left out of this list.
    for (const auto& [name, row] : table().exact)
        if (std::holds_alternative<Handler>(row)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace project::commands::registry
