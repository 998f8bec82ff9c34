/*
 * Keeps the catalogue's query in an atomic function pointer; supported calls it, or returns an
 * empty JSON object while none is provided.
 */
#include "commands/file_functions.h"

#include <atomic>

namespace project::commands::file_functions {

namespace {
std::atomic<Query> g_query{nullptr};
}

bool provide(Query query) {
    g_query.store(query);
    return true;
}

thelib::json::Json supported(std::unordered_set<std::string> exts) {
    const Query query = g_query.load();
    return query ? query(std::move(exts)) : thelib::json::Json::object();
}

}  // namespace project::commands::file_functions
