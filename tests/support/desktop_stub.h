/*
 * Gives tests a fake desktop. StubOpener writes a shell script into a temporary directory that
 * logs its arguments and takes its output and exit status from the environment. FakeFileManager
 * starts its own dbus-daemon on a socket in a temporary directory and serves ShowItems from a GLib
 * main loop on a background thread. A test hands the code under test path() and env(), or
 * no_session_bus() for a bus nobody answers, then reads calls() or shown(); shown() takes the same
 * mutex the serving thread records URIs under.
 */
#pragma once
// Stand-ins for the desktop, so that tests open no window: an opener
// program that records its arguments, and a file manager on a private
// session bus that records the items it was asked to show.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "support/test_env.h"

extern char** environ;

namespace testsupport {

// An executable that appends each argument as a line to its log, prints
// what $STUB_OUT holds and writes $STUB_ERR to standard error, and exits
// with $STUB_STATUS (0 by default).
class StubOpener {
public:
    StubOpener() {
        // "$0" is the script's own path, so the log lands next to it as "opener.log", the file
        // calls() reads; STUB_OUT and STUB_ERR are printed only when non-empty.
        write_file(script(), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\n"
                             "[ -n \"$STUB_OUT\" ] && printf '%s' \"$STUB_OUT\"\n"
                             "[ -n \"$STUB_ERR\" ] && printf '%s' \"$STUB_ERR\" >&2\n"
                             "exit \"${STUB_STATUS:-0}\"\n");
        // Without the execute bit the script cannot be run as a program; owner_all replaces
        // whatever permissions it had.
        fs::permissions(script(), fs::perms::owner_all);
    }
    std::string path() const { return script().string(); }
    // The arguments of every run so far, one a line.
    std::string calls() const { return read_file(script().string() + ".log"); }

private:
    fs::path script() const { return dir_.path() / "opener"; }
    TempDir dir_;
};

// A bus address where no bus listens: the file manager cannot be asked.
inline std::pair<std::string, std::string> no_session_bus() {
    return {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-bus"};
}

// A private dbus-daemon with a file manager that answers ShowItems.
class FakeFileManager {
public:
    FakeFileManager() {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        std::string config = "--session";
        std::string addr = "--address=" + address_;
        const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--nopidfile", addr.c_str(), nullptr};
        // posix_spawnp finds dbus-daemon in PATH; if it cannot start, no loop or thread is made,
        // running() stays false and the destructor has nothing to stop.
        if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            daemon_ = 0;
            return;
        }
        // The socket file may not exist yet; this waits up to 200 rounds of 10 ms, 2 s in all, and
        // goes on whether or not it appeared.
        for (int i = 0; i < 200 && !fs::exists(dir_.path() / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        // serve() sets ready_ whether the name was claimed or not, so this returns with owned_
        // already settled, waiting 5 s at most.
        ready_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return ready_; });
    }
    ~FakeFileManager() {
        if (loop_) {
            // The quit is queued on the serving context so it runs on the serving thread, which
            // then leaves its loop, closes the connection and returns, letting join finish.
            g_main_context_invoke(context_, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
            thread_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    // True only when RequestName answered with code 1; a test can skip when it is false.
    bool running() const { return owned_; }
    std::pair<std::string, std::string> env() const { return {"DBUS_SESSION_BUS_ADDRESS", address_}; }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return uris_;
    }

private:
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
        "</method></interface></node>";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        if (g_strcmp0(method, "ShowItems") == 0) {
            gchar** uris = nullptr;
            const gchar* startup = nullptr;
            // "^as" gives a newly allocated string array, freed below, while "&s" borrows the
            // startup id from params.
            g_variant_get(params, "(^as&s)", &uris, &startup);
            std::lock_guard lock(self->mutex_);
            for (gchar** u = uris; u && *u; ++u) self->uris_.emplace_back(*u);
            g_strfreev(uris);
        }
        // Every call gets an empty reply, whatever the method.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve() {
        // The connection's dispatches then go to context_, which only this thread runs.
        g_main_context_push_thread_default(context_);
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        if (conn && info) {
            // Static because the registration keeps a pointer to the table beyond this call.
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                owned_ = code == 1;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Set even when connecting or the name request failed, so the constructor's wait ends.
            ready_ = true;
        }
        ready_cv_.notify_all();
        g_main_loop_run(loop_);
        if (info) g_dbus_node_info_unref(info);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_context_pop_thread_default(context_);
    }

    TempDir dir_;
    std::string address_;
    pid_t daemon_ = 0;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    bool owned_ = false;
    std::vector<std::string> uris_;
};

}  // namespace testsupport
