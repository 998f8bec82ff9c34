#include "shell/message.h"

namespace project::shell::message {

namespace {
constexpr const char* kForeign = "the shell answers only the application's own pages";
}

Result<Message> read(std::string text, const std::string& token) {
    auto parsed = thelib::json::parse_owned(std::move(text));
    if (!parsed || !parsed->is_object()) return fail(kForeign);
    Json& message = *parsed;
    const auto t = message.find("token");
    if (t == message.end() || *t != token) return fail(kForeign);
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return fail("the command name must be a string");
    Message out{std::move(command->get_ref<std::string&>()), Json::object()};
    if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
    return out;
}

std::string envelope(bool ok, std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    out += ok ? "{\"ok\":" : "{\"err\":";
    thelib::json::append_quoted(out, text);
    out += '}';
    return out;
}

std::string envelope(const Result<Json>& result) {
    if (!result) return envelope(false, result.error());
    Json object = Json::object();
    object["ok"] = *result;
    return thelib::json::dump(object);
}

void Lane::push(Work work) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(work));
        if (busy_) return;
        busy_ = true;
    }
    to_pool_([this] { drain(); });
}

void Lane::drain() {
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                busy_ = false;
                return;
            }
            work = std::move(waiting_.front());
            waiting_.pop_front();
        }
        std::function<void()> on_main = work();
        work = nullptr;
        if (on_main) {
            to_main_([this, on_main = std::move(on_main)] {
                on_main();
                to_pool_([this] { drain(); });
            });
            return;
        }
    }
}

}  // namespace project::shell::message
