#include "commands/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace project::commands::registry {

namespace {

// Filled during static initialisation only; read-only afterwards.
std::unordered_map<std::string_view, Handler>& table() {
    static std::unordered_map<std::string_view, Handler> t;
    return t;
}

}  // namespace

Group::Group(std::string_view group, std::initializer_list<std::pair<std::string_view, Handler>> rows) {
    for (const auto& [name, handler] : rows) {
        if (!table().emplace(name, handler).second) {
            std::fprintf(stderr, "action %.*s registered twice (group %.*s)\n", static_cast<int>(name.size()),
                         name.data(), static_cast<int>(group.size()), group.data());
            std::abort();
        }
    }
}

const Handler* find(std::string_view action) {
    const auto& t = table();
    auto it = t.find(action);
    return it == t.end() ? nullptr : &it->second;
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& [name, _] : table()) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace project::commands::registry
