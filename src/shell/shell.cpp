/*
 * Hosts the app in a GTK window around a WebKit view, serves the bundled assets under the app's
 * own scheme, and carries the page's messages to native handlers and back. Builder gathers an
 * invoke handler, a pool, plugins and a setup hook, and run() builds the App, its web context,
 * content manager, settings, view and window, then loads the start page and runs the GTK loop. A
 * message arrives on the main thread in Callbacks::on_message, is checked against the page's
 * address, is joined from pieces if it came in several, and goes to the lane to be read on the
 * pool. Pool commands run there through invoke_, and others come back to the main thread for
 * dispatch or invoke_. Each reply is held by a PendingReply, which is sent and released on the
 * main thread.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "app/actions.h"
#include "app/package.h"
#include "bridge_script.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/gobject.h"
#include "shell/links.h"
#include "shell/message.h"
#include "thelib/platform/platform.h"
#include "thelib/text/log.h"

namespace project::shell {

namespace {

using gobject::adopt;

constexpr std::string_view kTarget = "project::shell";
// The script message handler's name; it is both the detail of the reply signal and the name the
// page posts to.
constexpr const char* kHandlerName = "shell";

// The search resumes after the inserted text, so a replacement that holds `what` is not expanded
// again: replacing "@T@" with "x@T@" in "@T@" gives "x@T@", then the next search starts at 4 and
// finds nothing.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The trailing slash keeps a host that merely begins with kHost from matching; a null URI is never
// the app's own.
bool own_uri(const char* uri) {
    return uri && std::string_view(uri).starts_with(std::string(config::kScheme) + "://" + config::kHost + "/");
}

// The interface's pending call. Made, answered and let go of on the main thread.
// `context` must outlive every value made in it, and WebKit lets go of a reply
// value only some time after the reply is sent: the App keeps it.
class PendingReply {
public:
    // Takes its own reference on the reply so it lives past the signal handler; the context is
    // borrowed and kept alive by App::reply_context.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(context) {}
    // Runs wherever the last shared hold is let go, which the code below arranges to be the main
    // thread.
    ~PendingReply() { webkit_script_message_reply_unref(reply_); }
    // A copy would unref the same reply twice.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The envelope goes to the page as a JavaScript string made in the message's own context.
    void send(const std::string& envelope) {
        auto value = adopt(jsc_value_new_string(context_, envelope.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};
using Pending = std::shared_ptr<PendingReply>;

// Sends an envelope made on any thread; the last hold of the reply goes on the main thread.
void send_on_main(Pending&& pending, std::string envelope) {
    // Both the reply and the envelope move into the task, so the calling thread keeps no hold and
    // the last one drops on the main thread after sending.
    on_main([pending = std::move(pending), envelope = std::move(envelope)] { pending->send(envelope); });
}

// Sends at once, with no hop to the main thread, so it suits commands dispatched there.
Respond responder(Pending pending) {
    return [pending = std::move(pending)](Result<Json> result) { pending->send(message::envelope(result)); };
}

// Settles an IPC command from the thread that finished it: the envelope is
// made there, around the reply text, and only handed to the view on the main thread.
Settle settler(Pending pending) {
    // Mutable so the reply can be moved out; after the first call pending is empty and any later
    // call does nothing.
    return [pending = std::move(pending)](bool ok, std::string text) mutable {
        if (!pending) return;  // handed on already by a try that failed after it
        std::string envelope = message::envelope(ok, text);
        // Frees the reply text here, before the envelope waits in the main loop, so a large reply
        // is not held twice.
        std::string().swap(text);
        send_on_main(std::move(pending), std::move(envelope));
    };
}

// These two run straight from the pool; every other command waits for the main thread.
bool runs_on_pool(const std::string& command) {
    return command == "action_call" || command == "file_function_command_invoke";
}

// 128 bits from the system's random source, as hex.
Result<std::string> new_token() {
    // 16 bytes give a 32-character hex token; TRY returns the failure at once, so no token is
    // built from unfilled bytes.
    unsigned char bytes[16];
    TRY(thelib::platform::random_bytes(bytes, sizeof bytes));
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

// Static functions handed to GTK and WebKit as C callbacks; their data pointer is the App, whose
// members they read and change.
struct Callbacks {
    // The page's own address is checked here, as the message arrives; the
    // text itself is read on the pool, where nothing of it runs before its
    // token has matched.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* app = static_cast<App*>(data);
        // The reply is wrapped first, so every path below answers it.
        auto pending = std::make_shared<PendingReply>(reply, app->reply_context(jsc_value_get_context(value)));
        const bool string = jsc_value_is_string(value);
        // A page that is not the app's own, or a value that is neither a string nor a plain
        // object, gets kForeign; arrays count as foreign. TRUE claims the message either way.
        if (!own_uri(webkit_web_view_get_uri(app->view_)) ||
            (!string && !(jsc_value_is_object(value) && !jsc_value_is_array(value)))) {
            pending->send(message::envelope(false, message::kForeign));
            return TRUE;
        }
        if (!string) {
            take_piece(app, value, std::move(pending));
            return TRUE;
        }
        // WebKit's copy of the text, freed with g_free when the last hold goes; its length is
        // taken later, on the pool.
        auto raw = std::shared_ptr<char>(jsc_value_to_string(value), g_free);
        to_lane(app, std::move(raw), {}, std::move(pending));
        return TRUE;
    }

    // A piece of a long message: kept until its last one, which sends the whole on.
    static void take_piece(App* app, JSCValue* value, Pending pending) {
        // Each property value is adopted so it is unreffed when the helper's result goes.
        const auto property = [value](const char* name) { return adopt(jsc_value_object_get_property(value, name)); };
        const auto token = property("token"), id = property("piece"), at = property("at"), last = property("last"),
                   text = property("text");
        // All five fields must have their types, or the piece is answered with an error and
        // nothing is kept.
        if (!jsc_value_is_string(token.get()) || !jsc_value_is_number(id.get()) || !jsc_value_is_number(at.get()) ||
            !jsc_value_is_boolean(last.get()) || !jsc_value_is_string(text.get())) {
            pending->send(message::envelope(false, "a message piece needs its token, message, place, last mark and text"));
            return;
        }
        const gobject::Text token_text(jsc_value_to_string(token.get()));
        const gobject::Text piece_text(jsc_value_to_string(text.get()));
        // The result is an error, an empty value while more pieces are due, or the whole joined
        // text.
        auto added = app->pieces_->add(token_text.get(), jsc_value_to_double(id.get()), jsc_value_to_double(at.get()),
                                       jsc_value_to_boolean(last.get()), piece_text.get());
        if (!added) return pending->send(message::envelope(false, added.error()));
        // The page sends the next piece on this empty answer.
        if (!*added) return pending->send("");
        // No raw text: the joined string carries the message.
        to_lane(app, nullptr, std::move(**added), std::move(pending));
    }

    // The message's text, as the view gave it or joined from its pieces, read on the pool in arrival order.
    static void to_lane(App* app, std::shared_ptr<char> raw, std::string joined, Pending pending) {
        // The task runs on the pool and returns a function, possibly empty, for the main thread.
        app->lane_->push([app, raw = std::move(raw), joined = std::move(joined),
                          pending = std::move(pending)]() mutable -> std::function<void()> {
            try {
                // std::exchange clears the captured buffer so take_message frees it; pending goes
                // by reference, so if take_message throws before handing it on, the handlers below
                // can still answer.
                return take_message(app, std::exchange(raw, nullptr), std::move(joined), pending);
            } catch (const std::exception& e) {
                // Answers only if the reply was not handed on before the throw.
                if (pending) send_on_main(std::move(pending), message::envelope(false, std::string("internal error: ") + e.what()));
            } catch (...) {
                if (pending) send_on_main(std::move(pending), message::envelope(false, "internal error"));
            }
            // An empty function: nothing is left for the main thread.
            return {};
        });
    }

    // On the pool: reads the message and starts its command, or answers what
    // is left for the main thread. The reply is handed on, so pending is
    // empty afterwards unless this throws.
    static std::function<void()> take_message(App* app, std::shared_ptr<char> raw, std::string joined, Pending& pending) {
        std::string text = std::move(joined);
        // Raw text wins over the joined text; strlen finds its end here, off the main thread.
        if (raw) {
            const std::size_t n = std::strlen(raw.get());
            text.assign(raw.get(), n);
            // Frees WebKit's copy once it is copied.
            raw.reset();
        }
        // message::read checks the token and parses; any failure is answered and nothing runs.
        auto read = message::read(std::move(text), app->token_);
        if (!read) {
            send_on_main(std::move(pending), message::envelope(false, read.error()));
            return {};
        }
        if (runs_on_pool(read->command)) {
            // The settler hops the answer to the main thread when the command ends.
            app->invoke_(read->command, std::move(read->args), settler(std::move(pending)));
            return {};
        }
        // Kept behind a shared_ptr so the returned lambda stays copyable, as std::function needs,
        // whatever Message's own copy rules are.
        auto m = std::make_shared<message::Message>(std::move(*read));
        return [app, m = std::move(m), pending = std::move(pending)]() mutable {
            // config_call goes to invoke_ from the main thread; every other command is dispatched
            // there with an immediate responder.
            if (m->command == "config_call") app->invoke_(m->command, std::move(m->args), settler(std::move(pending)));
            else app->dispatch(m->command, std::move(m->args), responder(std::move(pending)));
        };
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A committed load is a new document: pieces from the old page are dropped so it cannot
        // finish a message the new page never began.
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<App*>(data)->pieces_->clear();
    }

    static void on_app_request(WebKitURISchemeRequest* request, gpointer) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // The path stays encoded here and is unescaped once below; a path that fails to unescape
        // gives no entry and so a not-found error.
        const gobject::Owned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr));
        const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
        const assets::Entry* entry = nullptr;
        // Only the app's host is served; any other host, or an unparsable URI, is not found.
        if (host && std::strcmp(host, config::kHost) == 0) {
            const gobject::Text path(g_uri_unescape_string(g_uri_get_path(parsed.get()), nullptr));
            if (path) entry = assets::resolve(path.get());
        }
        std::optional<std::string> body;
        if (entry) {
            // A decompression failure is logged and answered as not found.
            if (auto raw = assets::decompress(*entry)) body = std::move(*raw);
            else log::error(kTarget, "{}", raw.error());
        }
        if (!body) {
            const gobject::Error error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", uri));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        // The size is read before the body moves out.
        const auto size = static_cast<gint64>(body->size());
        // The body moves to the heap and GBytes deletes it through its free function when the
        // stream is done, so the data is not copied.
        auto* owned = new std::string(std::move(*body));
        const gobject::Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
        auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
        // entry is set here, since body is filled only when an entry was found.
        const std::string type = assets::content_type(entry->key);
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        // New-window requests are refused outright; on_create also declines to make a view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // No downloads: what the view cannot show is not fetched.
            if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Only navigation decisions reach here.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view u = uri ? uri : "";
        // An action with no frame name is taken as the main frame's.
        const bool main_frame = webkit_navigation_action_get_frame_name(action) == nullptr;
        const bool allowed = own_uri(uri) || u == "about:blank" || u == "about:srcdoc" ||
                             (!main_frame && u.starts_with("blob:app://localhost/"));
        if (allowed) {
            webkit_policy_decision_use(decision);
        } else {
            log::warn(kTarget, "navigation refused: {}", u);
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // Returning null means no new view is made.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The page's window.close destroys the whole window.
    static void on_view_close(WebKitWebView*, gpointer data) { static_cast<App*>(data)->close(); }

    // Clearing the pointers makes later emit and close do nothing; quitting the loop lets run()
    // return.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* app = static_cast<App*>(data);
        app->window_ = nullptr;
        app->view_ = nullptr;
        if (app->on_window_event_) app->on_window_event_(WindowEvent::destroyed);
        gtk_main_quit();
    }

    // A menu asked for from the keyboard (the menu key, Shift+F10) is handed to the page,
    // which opens its own menu there: inside a frame that runs no script the page never
    // sees the key. The pointer's menu is left as it was.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                    gpointer data) {
        // Pointer events return FALSE so WebKit shows its usual menu; a key press or no event goes
        // to the page.
        if (event && gdk_event_get_event_type(event) != GDK_KEY_PRESS) return FALSE;
        // TRUE keeps WebKit's own menu from showing.
        static_cast<App*>(data)->emit("shell://context-menu-key", Json::object());
        return TRUE;
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
        auto* app = static_cast<App*>(data);
        GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
        // Drags without a uri-list pass on to the view untouched.
        if (!g_list_find(gdk_drag_context_list_targets(context), uris)) return FALSE;
        // Marks the next data delivery as the one this handler asked for.
        app->drop_pending_ = true;
        gtk_drag_get_data(widget, context, uris, time);
        return TRUE;  // the view itself never sees the drop, so it never navigates to a file
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                             guint time, gpointer data) {
        auto* app = static_cast<App*>(data);
        // Data this handler did not ask for passes on to the view.
        if (!app->drop_pending_) return;
        app->drop_pending_ = false;
        // Stops the view's own handler from seeing the dropped data.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        std::vector<std::string> paths;
        if (const gobject::Owned<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(selection)); uris) {
            for (gchar** u = uris.get(); *u; ++u)
                if (const gobject::Text path(g_filename_from_uri(*u, nullptr, nullptr)); path) paths.emplace_back(path.get());
        }
        // The drop counts as done only if at least one path came through.
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        if (!paths.empty()) app->files_dropped(paths);
    }

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        // The automation session drives the app's one view instead of making its own.
        return static_cast<App*>(data)->view_;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        const gobject::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), app::package::kProductName);
        int v[3] = {0, 0, 0};
        // Parts sscanf cannot read stay 0: "2.5" gives 2, 5, 0.
        std::sscanf(app::package::kVersion, "%d.%d.%d", &v[0], &v[1], &v[2]);
        webkit_application_info_set_version(info.get(), v[0], v[1], v[2]);
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
    }
};

std::string name() { return "WebKitGTK"; }

// Major, minor and micro of the WebKit library loaded at run time.
std::string version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// Called on the main thread it runs at once; elsewhere it is queued on the default context. The
// heap copy is deleted by the destroy notify after it runs or if it never does.
void on_main(std::function<void()> fn) {
    using Fn = std::function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<Fn*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

App::~App() {
    // Lets go of the references reply_context took.
    for (JSCContext* context : reply_contexts_) g_object_unref(context);
}

// A linear search, over what is most often one context.
JSCContext* App::reply_context(JSCContext* context) {
    // WebKit shares one context among all messages; a new one is rare.
    if (std::find(reply_contexts_.begin(), reply_contexts_.end(), context) == reply_contexts_.end())
        reply_contexts_.push_back(static_cast<JSCContext*>(g_object_ref(context)));
    return context;
}

// A later plugin with the same name replaces the earlier one.
void App::register_plugin(Plugin plugin) { plugins_[plugin.name] = std::move(plugin); }

void App::emit(const std::string& event, const Json& payload) {
    // Events go only to the app's own page; the result of the script is not read.
    if (!view_ || !own_uri(webkit_web_view_get_uri(view_))) return;
    // Both values are dumped as JSON, so they stand in the script as literals; the guard skips
    // pages without the bridge.
    const std::string script = "window.__shell && window.__shell.__deliver(" + thelib::json::dump(Json(event)) + ", " +
                               thelib::json::dump(payload) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void App::files_dropped(const std::vector<std::string>& paths) {
    // The page receives {"paths": [...]}.
    Json payload = Json::object();
    payload["paths"] = paths;
    emit("shell://file-drop", payload);
}

void App::close() {
    // Destroying the window runs on_destroy, which ends the loop.
    if (window_) gtk_widget_destroy(window_);
}

bool App::take_dialog_answer(Json& answer) {
    // Only under automation; answers come out in the order test|answer_dialogs queued them, and
    // false means none is waiting.
    if (!automation_ || dialog_answers_.empty()) return false;
    answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return true;
}

void App::dispatch(const std::string& command, const Json& args, Respond respond) {
    if (command.starts_with("plugin:")) {
        // The allow-list is checked before any plugin is looked up.
        if (!config::is_allowed(command)) return respond(fail("command " + command + " not allowed"));
        const auto bar = command.find('|');
        // The plugin's name sits between the 7 characters of "plugin:" and the bar:
        // "plugin:os|platform" gives "os" and the command "platform".
        auto plugin = plugins_.find(command.substr(7, bar - 7));
        // A plugin that returns false did not take the command, which is declined like an unknown
        // one.
        if (plugin == plugins_.end() || !plugin->second.handle(*this, command.substr(bar + 1), args, respond))
            return respond(fail(app::actions::declined_message(command)));
        return;
    }
    // Test commands exist only under automation; otherwise they fall through to the decline at the
    // end.
    if (automation_ && command == "test|drop") {
        const Json* paths = args.is_object() && args.contains("paths") ? &args.at("paths") : nullptr;
        if (!paths || !paths->is_array()) return respond(fail("`paths` must be a list of texts"));
        std::vector<std::string> list;
        for (const auto& p : *paths) {
            // One non-string entry rejects the whole list before any drop is emitted.
            if (!p.is_string()) return respond(fail("`paths` must be a list of texts"));
            list.push_back(p.get<std::string>());
        }
        files_dropped(list);
        return respond(Json(nullptr));
    }
    if (automation_ && command == "test|answer_dialogs") {
        const Json* answers = args.is_object() && args.contains("answers") ? &args.at("answers") : nullptr;
        if (!answers || !answers->is_array()) return respond(fail("`answers` must be a list"));
        // Appended to the queue that take_dialog_answer empties from the front.
        for (const auto& a : *answers) dialog_answers_.push_back(a);
        return respond(Json(nullptr));
    }
    respond(fail(app::actions::declined_message(command)));
}

Builder& Builder::on_window_event(std::function<void(WindowEvent)> handler) {
    on_window_event_ = std::move(handler);
    return *this;
}

// The hook runs after the window is built and before the page loads; its failure ends run().
Builder& Builder::setup(std::function<Status(App&)> hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

// run() refuses to start without this handler or a pool.
Builder& Builder::invoke_handler(Invoke invoke) {
    invoke_ = std::move(invoke);
    return *this;
}

Builder& Builder::pool(Post post) {
    post_ = std::move(post);
    return *this;
}

namespace {

// The web context: the app:// scheme and, under automation, the WebDriver session.
gobject::Ref<WebKitWebContext> make_context(App& app, bool automation) {
    // The cache model suits local pages that need no web cache.
    auto context = adopt(webkit_web_context_new());
    // Every page is local: no web cache to fill.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context.get(), config::kScheme, Callbacks::on_app_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    // The app scheme counts as a secure origin and may take part in CORS requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, config::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kScheme);
    if (automation) {
        // WebDriver sessions are allowed only when automation is on.
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started", G_CALLBACK(Callbacks::on_automation_started), &app);
    }
    return context;
}

// The bridge script and its message handler.
gobject::Ref<WebKitUserContentManager> make_content(App& app, const std::string& token, bool automation) {
    auto content = adopt(webkit_user_content_manager_new());
    // The page stamps its messages with this token, and message::read and Pieces check it.
    std::string script = replace_all(kBridgeScript, "@TOKEN@", token);
    script = replace_all(script, "@AUTOMATION@", automation ? "true" : "false");
    // JSON text is a JavaScript literal: the addresses cannot change the script.
    script = replace_all(script, "@LINKS@", thelib::json::dump(links::from_env()));
    const gobject::Owned<WebKitUserScript, webkit_user_script_unref> user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
    // The reply signal, detailed by the handler's name, is connected before the handler is
    // registered.
    g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(Callbacks::on_message), &app);
    // The with-reply form gives on_message a WebKitScriptMessageReply to answer.
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName, nullptr);
    return content;
}

gobject::Ref<WebKitSettings> make_settings(bool automation) {
    auto settings = adopt(webkit_settings_new());
    // No inspector and no script clipboard access; console output reaches stdout only under
    // automation.
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), automation);
    return settings;
}

// The view is owned by the window it is added to.
GtkWidget* make_view(App& app, WebKitWebContext* context, WebKitUserContentManager* content, WebKitSettings* settings,
                     bool automation) {
    // The context, content manager and automation flag are set as the view is made, since they
    // cannot change later.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), &app);
    g_signal_connect(view, "load-changed", G_CALLBACK(Callbacks::on_load_changed), &app);
    g_signal_connect(view, "create", G_CALLBACK(Callbacks::on_create), &app);
    g_signal_connect(view, "close", G_CALLBACK(Callbacks::on_view_close), &app);
    g_signal_connect(view, "context-menu", G_CALLBACK(Callbacks::on_context_menu), &app);
    g_signal_connect(view, "drag-drop", G_CALLBACK(Callbacks::on_drag_drop), &app);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(Callbacks::on_drag_data), &app);
    return view;
}

// The toplevel window, owned by GTK until it is destroyed.
GtkWidget* make_window(App& app, GtkWidget* view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, config::kWindowLabel);
    gtk_window_set_title(GTK_WINDOW(window), app::package::kProductName);
    gtk_window_set_default_size(GTK_WINDOW(window), config::kWindowWidth, config::kWindowHeight);
    gtk_container_add(GTK_CONTAINER(window), view);
    // Destroying the window ends the loop through on_destroy.
    g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::on_destroy), &app);
    return window;
}

}  // namespace

Status Builder::run() {
    // Missing parts fail before the display is opened.
    if (!invoke_) return fail("no invoke handler");
    if (!post_) return fail("no call pool");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

    std::unique_ptr<App> app(new App());
    const char* automation = std::getenv("QUILLMARSH_AUTOMATION");
    // Automation is on only when the variable is exactly "1".
    app->automation_ = automation && std::string_view(automation) == "1";
    // A token failure ends run() before any window exists.
    app->token_ = TRY(new_token());
    app->invoke_ = std::move(invoke_);
    app->post_ = std::move(post_);
    // The lane posts work to the pool and hands what it returns to the main thread through
    // on_main.
    app->lane_ = std::make_unique<message::Lane>(app->post_, on_main);
    // Pieces are matched against the same token as whole messages.
    app->pieces_ = std::make_unique<message::Pieces>(app->token_);
    app->on_window_event_ = std::move(on_window_event_);
    for (auto& p : plugins_) app->register_plugin(std::move(p));

    if (config::kDarkTheme) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // Released last: the view and its pages use it until the loop ends.
    const auto context = make_context(*app, app->automation_);
    app->context_ = context.get();
    {
        const auto content = make_content(*app, app->token_, app->automation_);
        const auto settings = make_settings(app->automation_);
        GtkWidget* view = make_view(*app, context.get(), content.get(), settings.get(), app->automation_);
        app->view_ = WEBKIT_WEB_VIEW(view);
        app->window_ = make_window(*app, view);
    }

    if (setup_) {
        if (auto st = setup_(*app); !st) {
            // Handlers are cut first so destroying the window does not run on_destroy, which would
            // call the window event and quit a loop not yet running.
            g_signal_handlers_disconnect_by_data(app->window_, app.get());
            gtk_widget_destroy(app->window_);
            return fail("setup failed: " + st.error());
        }
    }
    // The page loads only after setup has succeeded.
    webkit_web_view_load_uri(app->view_, config::kStartUrl);
    gtk_widget_show_all(app->window_);
    // Blocks until on_destroy quits the loop.
    gtk_main();
    return {};
}

}  // namespace project::shell
