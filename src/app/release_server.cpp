/*
 * Reads the release server's base address from the environment or the build's default and trims
 * every trailing slash, without parsing or checking it.
 */
#include "app/release_server.h"

#include <cstdlib>

#ifndef QUILLMARSH_RELEASE_SERVER
#error "the build defines the release server's default address"
#endif

namespace project::app::release_server {

std::string base_address() {
    const char* v = std::getenv("QUILLMARSH_RELEASE_SERVER");
    std::string base = (v && *v) ? v : QUILLMARSH_RELEASE_SERVER;
    while (base.ends_with('/')) base.pop_back();
    return base;
}

}  // namespace project::app::release_server
