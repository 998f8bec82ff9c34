/*
 * Builds the handlers the web interface reaches through the bridge, one Plugin per command
 * namespace. A handler returns false for a command it does not know. It returns true once it has
 * taken the call: by calling Respond at once, or by moving Respond into a callback or pool task
 * that calls it later on the main thread. Blocking work goes to the call pool through off_main.
 * GTK requests answer from their own callbacks. The updater keeps shared state across calls, so
 * check must come before download, and download before a separate install.
 */
#include "shell/plugins.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <gtk/gtk.h>

#include "app/app_update.h"
#include "app/package.h"
#include "commands/utils.h"
#include "thelib/platform/platform.h"
#include "thelib/proc/sys.h"
#include "thelib/text/log.h"
#include "thelib/text/text_case.h"

namespace project::shell::plugins {

namespace {

constexpr std::string_view kTarget = "project::shell::plugins";

// Runs work on the call pool and settles the call on the main thread.
void off_main(App& app, std::function<Result<Json>()> work, Respond respond) {
    // work runs on the pool. Its result is moved into a main-thread task, so respond from here
    // runs only on the main thread.
    app.post([work = std::move(work), respond = std::move(respond)]() mutable {
        auto result = work();
        on_main([respond = std::move(respond), result = std::move(result)]() mutable { respond(std::move(result)); });
    });
}

// An optional member of the arguments: absent or null means the default.
template <class T>
Result<std::optional<T>> optional_arg(const Json& args, const char* name, const char* kind) {
    const Json* it = commands::utils::find_param(args, name);
    // A missing or null member is not an error; the caller picks the default.
    if (!it || it->is_null()) return std::optional<T>{};
    // Only bool and string are type-checked here. Any other T goes straight to get<T>.
    const bool ok = std::is_same_v<T, bool> ? it->is_boolean() : std::is_same_v<T, std::string> ? it->is_string() : true;
    if (!ok) return fail(std::string("`") + name + "` must be " + kind);
    return std::optional<T>(it->get<T>());
}

}  // namespace

Plugin app() {
    return {"app", [](App&, const std::string& command, const Json&, Respond& respond) {
                if (command == "name") respond(Json(app::package::kProductName));
                else if (command == "version") respond(Json(app::package::kVersion));
                else if (command == "shell_version") respond(Json(shell::version()));
                else return false;
                return true;
            }};
}

Plugin event() {
    return {"event", [](App& app, const std::string& command, const Json& args, Respond& respond) {
                if (command != "emit") return false;
                auto name = optional_arg<std::string>(args, "event", "a string");
                // The comma expression answers with the error and still returns true, so the
                // command counts as taken.
                if (!name) return respond(fail(name.error())), true;
                // An absent name and an empty string both fail, since an event needs a name.
                if (!*name || (*name)->empty()) return respond(fail("`event` must be a non-empty string")), true;
                // A missing payload is emitted as null.
                const Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
                app.emit(**name, payload);
                respond(Json(nullptr));
                return true;
            }};
}

Plugin process() {
    // Taken at start: after an installed update the path names the new tree.
    const Result<std::string> started_as = thelib::platform::exe_path();
    // started_as is captured by value, so every restart uses the path found when the plugin was
    // built, or its error.
    return {"process", [started_as](App& app, const std::string& command, const Json&, Respond& respond) {
                if (command != "restart") return false;
                const auto& exe = started_as;
                if (!exe) return respond(fail(exe.error())), true;
                log::info(kTarget, "restarting: {}", *exe);
                // The new process is started before the window closes. If it cannot start, the
                // call is answered with the error and this process keeps running.
                if (auto st = thelib::platform::spawn_detached({*exe}); !st) return respond(fail(st.error())), true;
                // The call never settles: the window closes and this process ends.
                app.close();
                return true;
            }};
}

Plugin os() {
    return {"os", [](App&, const std::string& command, const Json&, Respond& respond) {
                if (command == "platform") respond(Json(thelib::sys::get_platform()));
                else if (command == "arch") respond(Json(thelib::sys::get_arch()));
                else if (command == "family") respond(Json("unix"));
                else if (command == "os_type") respond(Json(thelib::platform::name()));
                else if (command == "version") respond(Json(thelib::platform::os_version()));
                else if (command == "exe_extension") respond(Json(""));
                else if (command == "locale") {
                    auto tag = thelib::platform::locale();
                    // A locale that cannot be read is answered as null, not as an error.
                    respond(tag ? Json(*tag) : Json(nullptr));
                } else return false;
                return true;
            }};
}

Plugin clipboard() {
    return {"clipboard", [](App&, const std::string& command, const Json&, Respond& respond) {
                if (command != "read_text") return false;
                // The clipboard is read asynchronously. The heap-allocated Respond travels as user
                // data, and the callback owns it through unique_ptr, deleting it after its one
                // call.
                gtk_clipboard_request_text(
                    gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                    [](GtkClipboard*, const gchar* text, gpointer data) {
                        std::unique_ptr<Respond> r(static_cast<Respond*>(data));
                        (*r)(Json(text ? text : ""));
                    },
                    new Respond(std::move(respond)));
                return true;
            }};
}

namespace {

// The options of one native file dialog, parsed and checked before any GTK call.
struct DialogRequest {
    bool save = false;
    std::optional<std::string> title, default_path;
    bool multiple = false, directory = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

Result<DialogRequest> dialog_request(const Json& args, bool save) {
    DialogRequest r;
    r.save = save;
    // Null args means every default; any other non-object is rejected.
    if (!args.is_null() && !args.is_object()) return fail("dialog options must be an object");
    auto title = optional_arg<std::string>(args, "title", "a string");
    if (!title) return fail(title.error());
    r.title = *title;
    auto path = optional_arg<std::string>(args, "defaultPath", "a string");
    if (!path) return fail(path.error());
    r.default_path = *path;
    // multiple and directory are read only for open. A save dialog leaves both false even when
    // they are given.
    if (!save) {
        auto multiple = optional_arg<bool>(args, "multiple", "a boolean");
        if (!multiple) return fail(multiple.error());
        r.multiple = multiple->value_or(false);
        auto directory = optional_arg<bool>(args, "directory", "a boolean");
        if (!directory) return fail(directory.error());
        r.directory = directory->value_or(false);
    }
    // Each filter must be {name: string, extensions: [string, ...]}. One malformed entry fails the
    // whole request, so no partial filter list reaches the dialog.
    if (args.is_object() && args.contains("filters") && !args.at("filters").is_null()) {
        const Json& filters = args.at("filters");
        const char* shape = "`filters` must be a list of {name, extensions}";
        if (!filters.is_array()) return fail(shape);
        for (const auto& f : filters) {
            if (!f.is_object() || !f.contains("name") || !f.at("name").is_string() || !f.contains("extensions") ||
                !f.at("extensions").is_array())
                return fail(shape);
            std::vector<std::string> exts;
            for (const auto& e : f.at("extensions")) {
                if (!e.is_string()) return fail(shape);
                exts.push_back(e.get<std::string>());
            }
            r.filters.emplace_back(f.at("name").get<std::string>(), std::move(exts));
        }
    }
    return r;
}

void show_dialog(App& app, const DialogRequest& r, Respond respond) {
    const GtkFileChooserAction action = r.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(r.title ? r.title->c_str() : nullptr,
                                                               GTK_WINDOW(app.window()), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, !r.save && r.multiple);
    if (r.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& [name, exts] : r.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (const auto& e : exts) {
            // A "*" extension becomes a match-all pattern instead of "*.*".
            if (e == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Each extension is added in lower and upper case: "Png" gives "*.png" and "*.PNG".
            gtk_file_filter_add_pattern(filter, ("*." + thelib::text_case::ascii_lower(e)).c_str());
            gtk_file_filter_add_pattern(filter, ("*." + thelib::text_case::ascii_upper(e)).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (r.default_path && !r.default_path->empty()) {
        const std::string& p = *r.default_path;
        // An existing directory becomes the current folder. Any other path is split into folder
        // and file name.
        if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            gchar* dir = g_path_get_dirname(p.c_str());
            gchar* base = g_path_get_basename(p.c_str());
            // The folder is set only when the path contains a slash and that folder exists. A bare
            // "a.txt", whose dirname is ".", leaves the dialog's own folder.
            if (p.find('/') != std::string::npos && g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, dir);
            // save prefills the name even when no such file exists; open selects the file only
            // when it exists.
            if (r.save) gtk_file_chooser_set_current_name(chooser, base);
            else if (g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_select_filename(chooser, p.c_str());
            g_free(dir);
            g_free(base);
        }
    }
    // Owned by the signal connection: the destroy notify below deletes it when the handler is
    // disconnected.
    struct Pending {
        Respond respond;
        bool multiple;
    };
    g_signal_connect_data(
        native, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            Json answer(nullptr);
            // Cancel or close answers null. Accept answers the path list when multiple is set,
            // else its first path, or null when the list is empty.
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                Json list = Json::array();
                for (GSList* f = files; f; f = f->next) list.push_back(static_cast<const char*>(f->data));
                g_slist_free_full(files, g_free);
                if (pending->multiple) answer = list;
                else if (!list.empty()) answer = list.front();
            }
            pending->respond(answer);
            // Releases the reference returned by gtk_file_chooser_native_new, the only one this
            // code keeps on the dialog.
            g_object_unref(dialog);
        }),
        new Pending{std::move(respond), !r.save && r.multiple},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

Plugin dialog() {
    return {"dialog", [](App& app, const std::string& command, const Json& args, Respond& respond) {
                if (command != "open" && command != "save") return false;
                auto request = dialog_request(args, command == "save");
                if (!request) return respond(fail(request.error())), true;
                // The arguments are validated before a stored answer is taken, so bad options fail
                // even when no dialog would open.
                if (Json answer; app.take_dialog_answer(answer)) return respond(answer), true;
                show_dialog(app, *request, std::move(respond));
                return true;
            }};
}

namespace {

// Shared by every updater call through shared_ptr. mutex guards found, archive and busy; exe is
// set once, before the state is shared.
struct UpdaterState {
    std::mutex mutex;
    std::optional<app::app_update::Release> found;
    std::string archive;  // the downloaded, verified archive of `found`
    bool busy = false;
    // Taken at start: once the tree is swapped, /proc/self/exe names the removed one.
    Result<std::string> exe = fail("no executable");
};

// The download's events under the caller's name, as {event, data}: Started
// {contentLength}, Progress {chunkLength} (chunks joined, at most ten a second),
// Finished.
class DownloadEvents {
public:
    // The handlers capture this and app by reference, so the object must outlive the download that
    // calls them.
    DownloadEvents(App& app, std::optional<std::string> name) : app_(app), name_(std::move(name)) {}

    app::app_update::DownloadEvents handlers() {
        app::app_update::DownloadEvents e;
        // Without an event name every handler stays empty and nothing is emitted.
        if (!name_) return e;
        e.started = [this](std::optional<std::uint64_t> length) {
            send({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
            last_ = std::chrono::steady_clock::now();
        };
        e.progress = [this](std::size_t n) {
            // Bytes accumulate and are sent once 100 ms have passed since the last send. Chunks of
            // 4 KiB every 10 ms go out as one Progress of about 40 KiB.
            pending_ += n;
            if (std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(100)) flush();
        };
        e.finished = [this] {
            // The remainder is sent first, so the Progress lengths cover every reported chunk
            // before Finished.
            flush();
            send({{"event", "Finished"}});
        };
        return e;
    }

private:
    void flush() {
        if (pending_ == 0) return;
        // pending_ is reset and the clock restarted after each send, so every Progress reports
        // only bytes not sent before.
        send({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
        pending_ = 0;
        last_ = std::chrono::steady_clock::now();
    }
    void send(Json payload) {
        // Name and payload are copied into the main-thread task, so it does not use this object
        // once queued.
        on_main([&app = app_, name = *name_, payload = std::move(payload)] { app.emit(name, payload); });
    }
    App& app_;
    std::optional<std::string> name_;
    std::uint64_t pending_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

Plugin updater(app::release::Settings settings) {
    auto state = std::make_shared<UpdaterState>();
    state->exe = thelib::platform::exe_path();
    return {"updater", [settings, state](App& app, const std::string& command, const Json& args, Respond& respond) {
                namespace au = app::app_update;
                if (command == "check") {
                    off_main(
                        app, [settings, state]() -> Result<Json> {
                            auto found = TRY(au::check(settings, app::package::kVersion));
                            std::lock_guard lock(state->mutex);
                            // A downloaded archive is kept only when the release found again has
                            // the same version: an archive for 2.1 stays if check finds 2.1, and
                            // is cleared if it finds 2.2 or nothing.
                            if (!found || !state->found || state->found->version != found->version) state->archive.clear();
                            state->found = found;
                            return found ? found->to_json() : Json(nullptr);
                        },
                        std::move(respond));
                    return true;
                }
                // download_and_install sets both flags. install alone needs an archive from an
                // earlier download.
                const bool get = command == "download" || command == "download_and_install";
                const bool put = command == "install" || command == "download_and_install";
                if (!get && !put) return false;
                auto event = optional_arg<std::string>(args, "onEvent", "a string");
                if (!event) return respond(fail(event.error())), true;
                au::Release release;
                std::string archive;
                {
                    std::lock_guard lock(state->mutex);
                    // busy is tested and set under the same lock as the other checks, so only one
                    // download or install can pass at a time.
                    if (state->busy) return respond(fail("An update is already running")), true;
                    if (!state->found) return respond(fail("No update has been found: check for updates first")), true;
                    if (!get && state->archive.empty()) return respond(fail("No update has been downloaded")), true;
                    state->busy = true;
                    // Release and archive are copied out so the pool work runs without holding the
                    // lock.
                    release = *state->found;
                    archive = state->archive;
                }
                off_main(
                    app, [&app, settings, state, release, archive, get, put, event = *event]() mutable -> Result<Json> {
                        // The work is a separate lambda, so every way out of it, early or not,
                        // still reaches the reset of busy below.
                        auto work = [&]() -> Result<Json> {
                            const std::string exe = TRY(Result<std::string>(state->exe));
                            // Nothing is fetched for a tree that cannot be replaced.
                            if (put) TRY(au::check_installable(exe));
                            if (get) {
                                DownloadEvents events(app, event);
                                archive = TRY(au::download(settings, release, events.handlers()));
                                std::lock_guard lock(state->mutex);
                                // The archive is stored as soon as it is downloaded, so a failed
                                // install can be retried with install alone.
                                state->archive = archive;
                            }
                            if (put) {
                                TRY(au::install(settings, release, archive, exe));
                                std::lock_guard lock(state->mutex);
                                // A successful install uses up the archive; a later install needs
                                // a fresh download.
                                state->archive.clear();
                            }
                            return Json(nullptr);
                        };
                        auto result = work();
                        std::lock_guard lock(state->mutex);
                        // busy is cleared after success and failure alike, before the result goes
                        // back to the main thread.
                        state->busy = false;
                        return result;
                    },
                    std::move(respond));
                return true;
            }};
}

}  // namespace project::shell::plugins
