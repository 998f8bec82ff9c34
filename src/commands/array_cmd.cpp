/*
 * Implements the "array.get" command, registered in the group "array_cmd": it answers the element
 * of params.array at params.index, and a negative index counts from the end.
 */
#include "commands/array_cmd.h"
#include "commands/registry.h"

#include <cstdint>

namespace project::commands::array_cmd {

Result<CommandResult> get_item(const Json& params) {
    if (!params.is_object() || !params.contains("array")) return fail("`array` is required");
    const Json& array = params["array"];
    if (!array.is_array()) return fail("`array` must be an array");
    if (!params.contains("index")) return fail("`index` is required");
    const Json& index = params["index"];
    // An index fits only when it is signed, or unsigned but at most INT64_MAX, so
    // get<std::int64_t> below cannot wrap. For example, 2^63 is refused as not an integer.
    const bool fits = index.is_number_integer() &&
                      (!index.is_number_unsigned() || index.get<std::uint64_t>() <= INT64_MAX);
    if (!fits) return fail("`index` must be an integer");

    const std::int64_t i = index.get<std::int64_t>();
    const std::uint64_t size = array.size();
    std::uint64_t at = 0;
    if (i < 0) {
        // Counted from the end; the magnitude as unsigned so that INT64_MIN cannot overflow.
        const std::uint64_t back = ~static_cast<std::uint64_t>(i) + 1;
        if (back > size) return fail("Index out of range");
        // With size 3, i = -1 gives back 1 and at 2, the last element. i = -3 gives 0, and i = -4
        // is out of range.
        at = size - back;
    } else {
        at = static_cast<std::uint64_t>(i);
        // An empty array refuses every index.
        if (at >= size) return fail("Index out of range");
    }
    CommandResult result;
    result.content = array[at];
    return result;
}

namespace {

const registry::Group kActions("array_cmd", {
    {"array.get", get_item},
});

}  // namespace

}  // namespace project::commands::array_cmd
