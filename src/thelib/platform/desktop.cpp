/*
 * Reaches the desktop: opener_program picks the program that opens files, with an environment
 * override, and show_in_file_manager asks the session bus's FileManager1 service, through GLib, to
 * show a path.
 */
#include "thelib/platform/desktop.h"

#include <cstdlib>

#include <gio/gio.h>

namespace project::thelib::platform {

namespace {

// Limit on the D-Bus call in milliseconds, so an absent or hung file manager fails after five
// seconds instead of blocking.
constexpr int kCallTimeoutMs = 5000;

// Takes the message out of a GError and frees it, leaving the pointer null.
std::string take_error(GError*& error) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

}  // namespace

std::string opener_program() {
    // An empty variable counts as unset.
    if (const char* stub = std::getenv("QUILLMARSH_OPENER"); stub && *stub) return stub;
    return "xdg-open";
}

Status show_in_file_manager(const std::string& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail(take_error(error));
    // The shared connection must not end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    GFile* file = g_file_new_for_path(path.c_str());
    // ShowItems takes URIs, so the path is turned into a file URI first.
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        &error);
    // uri and bus are released before the reply is checked, so both return paths have freed them.
    g_free(uri);
    g_object_unref(bus);
    if (!reply) return fail(take_error(error));
    g_variant_unref(reply);
    return {};
}

}  // namespace project::thelib::platform
