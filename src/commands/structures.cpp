/*
 * Turns a command reply into the JSON object sent back, with its four fields under fixed keys.
 */
#include "commands/structures.h"

namespace project::commands::structures {

// Works on a copy so the moving overload does the work while this object keeps its contents.
Json CommandResult::to_json() const& { return CommandResult(*this).to_json(); }

Json CommandResult::to_json() && {
    Json out = Json::object();
    out["content"] = std::move(content);
    out["message"] = std::move(message);
    out["output_paths"] = Json::array();
    for (auto& p : output_paths) out["output_paths"].push_back(std::move(p));
    out["status"] = std::move(status);
    return out;
}

}  // namespace project::commands::structures
