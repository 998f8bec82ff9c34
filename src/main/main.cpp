// quillmarsh: the application, one window holding the web interface.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "main/invoke.h"
#include "main/startup.h"
#include "shell/plugins.h"
#include "shell/shell.h"
#include "app/release.h"
#include "thelib/text/log.h"

namespace project::main {

namespace {

constexpr std::string_view kTarget = "project";

[[noreturn]] void fatal(const std::string& message) {
    log::error(kTarget, "{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

void run() {
    // The login shell and the OS version tool run while the window and the
    // web view are built; the setup hook waits for them before any call can
    // be answered.
    startup::begin(shell::name(), shell::version());
    auto invoke = std::make_shared<invoke::InvokeHandler>();
    auto status = shell::Builder()
                      .on_window_event([](shell::WindowEvent event) {
                          if (event == shell::WindowEvent::destroyed) startup::on_window_destroyed();
                      })
                      .setup([](shell::App& app) -> Status {
                          startup::finish();
                          startup::store_app_version();
                          auto settings = app::release::settings_from_env();
                          if (!settings) return fail(settings.error());
                          app.register_plugin(shell::plugins::updater(*settings));
                          return {};
                      })
                      .plugin(shell::plugins::process())
                      .plugin(shell::plugins::os())
                      .plugin(shell::plugins::clipboard())
                      .plugin(shell::plugins::dialog())
                      .plugin(shell::plugins::app())
                      .plugin(shell::plugins::event())
                      .invoke_handler([invoke](const std::string& command, thelib::json::Json args,
                                                shell::Settle settle) {
                          return invoke->handle(command, std::move(args),
                                                [settle = std::move(settle)](invoke::Reply reply) {
                                                    settle(reply.ok, std::move(reply.text));
                                                });
                      })
                      .pool([invoke](std::function<void()> task) { invoke->post(std::move(task)); })
                      .run();
    startup::finish();  // when the shell failed before its setup hook
    if (!status)
        fatal("error while running " + shell::name() + " application: " +
              thelib::json::dump(thelib::json::Json(status.error())));
    // The window is gone: calls still in flight have no one to answer, and
    // waiting for them (a download, say) would keep a windowless process alive.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace
}  // namespace project::main

int main() {
    project::main::run();
    return 0;
}
