#pragma once
// The table of named actions. Each handler group registers its own rows from
// its source file, so a group that is not built has no entries.
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::registry {

using structures::CommandResult;
using thelib::json::Json;

using Handler = std::function<Result<CommandResult>(const Json&)>;

// One group's rows; a static object of this type in the group's file adds
// them before main runs. A name registered twice is a programming error.
class Group {
public:
    Group(std::string_view group, std::initializer_list<std::pair<std::string_view, Handler>> rows);
};

// The handler of an action name, or null.
const Handler* find(std::string_view action);

// The registered names in byte order (for tests and debugging).
std::vector<std::string_view> names();

// Adapts a handler that takes no parameters.
template <Result<CommandResult> (*F)()>
Result<CommandResult> no_params(const Json&) {
    return F();
}

}  // namespace project::commands::registry
