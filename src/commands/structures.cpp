#include "commands/structures.h"

namespace project::commands::structures {

Json CommandResult::to_json() const {
    Json out = Json::object();
    out["content"] = content;
    out["message"] = message;
    out["output_paths"] = Json::array();
    for (const auto& p : output_paths) out["output_paths"].push_back(p);
    out["status"] = status;
    return out;
}

}  // namespace project::commands::structures
