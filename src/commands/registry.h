#pragma once
// The one table of named actions: exact names, the prefixes that name a
// program or a tool, and the action route's own built-ins. Each group
// registers its own rows from its source file, so a group that is not built
// has no entries.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::registry {

using structures::CommandResult;
using thelib::json::Json;

using Handler = std::function<Result<CommandResult>(const Json&)>;
// A family of actions named by a prefix; the handler gets the whole name.
using PrefixHandler = std::function<Result<CommandResult>(const std::string& action, const Json&)>;
// The action route's own answers: a JSON value of their own rather than a
// CommandResult, reached by "action_call" only.
using BuiltIn = std::function<Result<Json>(const Json&)>;

// One group's rows; a static object of this type in the group's file adds
// them before main runs. A name registered twice is a programming error.
class Group {
public:
    Group(std::string_view group, std::initializer_list<std::pair<std::string_view, Handler>> rows);
};
class Prefixes {
public:
    Prefixes(std::string_view group, std::initializer_list<std::pair<std::string_view, PrefixHandler>> rows);
};
class BuiltIns {
public:
    BuiltIns(std::string_view group, std::initializer_list<std::pair<std::string_view, BuiltIn>> rows);
};

// What an action name selects: prefixes are tested before exact names. At
// most one member is set; none for a name nothing claims.
struct Row {
    const Handler* handler = nullptr;
    const PrefixHandler* prefixed = nullptr;
    const BuiltIn* built_in = nullptr;
};
Row find(std::string_view action);

// The exact names of the handler groups in byte order (for tests and debugging).
std::vector<std::string_view> names();

// Adapts a handler that takes no parameters.
template <Result<CommandResult> (*F)()>
Result<CommandResult> no_params(const Json&) {
    return F();
}

}  // namespace project::commands::registry
