#pragma once
// The GTK/WebKit shell: one window holding the web view, the app:// asset
// scheme, the script-message bridge `window.__shell` and the plugin commands.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _JSCContext JSCContext;

namespace project::shell {

using thelib::json::Json;
// Settles one call of the interface; call it once, on the main thread.
using Respond = std::function<void(Result<Json>)>;
// Settles one IPC command, from any thread: the reply text, or the error message.
using Settle = std::function<void(bool ok, std::string text)>;
// Runs one of the three IPC commands; false when it knows no such command.
using Invoke = std::function<bool(const std::string& command, Json args, Settle settle)>;
// Runs a task on the call pool.
using Post = std::function<void(std::function<void()>)>;

class App;
namespace message { class Lane; class Pieces; }

// A plugin answers the commands "plugin:<name>|<command>"; false means it has no such command.
struct Plugin {
    std::string name;
    std::function<bool(App&, const std::string& command, const Json& args, Respond& respond)> handle;
};

enum class WindowEvent { destroyed };

// The shell's name and version as the start-up line shows them.
std::string name();
std::string version();
// Runs fn on the main thread (at once when called there).
void on_main(std::function<void()> fn);

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void register_plugin(Plugin plugin);
    // Sends an event to the interface's listeners.
    void emit(const std::string& event, const Json& payload);
    // Files dropped on the window, by a real drop or by the test hook.
    void files_dropped(const std::vector<std::string>& paths);
    // Destroys the window, which ends the event loop.
    void close();
    bool automation() const { return automation_; }
    GtkWidget* window() const { return window_; }
    // The next queued test answer for a native dialog, if any.
    bool take_dialog_answer(Json& answer);
    // Runs work on the call pool.
    void post(std::function<void()> work) { post_(std::move(work)); }

private:
    friend class Builder;
    friend struct Callbacks;
    App() = default;

    void dispatch(const std::string& command, const Json& args, Respond respond);
    // The context a reply is made in: the message's own, kept for the rest of the run.
    JSCContext* reply_context(JSCContext* context);

    bool automation_ = false;
    std::string token_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::vector<JSCContext*> reply_contexts_;
    bool drop_pending_ = false;
    std::map<std::string, Plugin> plugins_;
    Invoke invoke_;
    Post post_;
    std::unique_ptr<message::Lane> lane_;
    std::unique_ptr<message::Pieces> pieces_;  // main thread only
    std::function<void(WindowEvent)> on_window_event_;
    std::deque<Json> dialog_answers_;
};

// Builds the application in the order the calls are made, then runs it.
class Builder {
public:
    Builder& on_window_event(std::function<void(WindowEvent)> handler);
    Builder& setup(std::function<Status(App&)> hook);
    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(Invoke invoke);
    // Where the messages are read and the plugins' longer work runs.
    Builder& pool(Post post);
    // Opens the window and runs the event loop until it is closed.
    Status run();

private:
    std::function<void(WindowEvent)> on_window_event_;
    std::function<Status(App&)> setup_;
    std::vector<Plugin> plugins_;
    Invoke invoke_;
    Post post_;
};

}  // namespace project::shell
