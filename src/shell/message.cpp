/*
 * Handles bridge messages away from the main thread. read checks the token before anything else.
 * Pieces grows one text per message id until the last piece arrives. envelope wraps replies. Lane
 * hands work to the pool one item at a time and pauses while a main-thread part is still pending.
 */
#include "shell/message.h"

#include <fmt/format.h>

#include "thelib/platform/heap.h"

namespace project::shell::message {

Result<Message> read(std::string text, const std::string& token) {
    auto parsed = thelib::json::parse_owned(std::move(text));
    // Text that is not JSON, or is not an object, gets the same kForeign answer as a wrong token.
    if (!parsed || !parsed->is_object()) return fail(kForeign);
    Json& message = *parsed;
    const auto t = message.find("token");
    if (t == message.end() || *t != token) return fail(kForeign);
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return fail("the command name must be a string");
    // The command string is moved out of the parsed tree, not copied. args stays an empty object
    // when the member is absent.
    Message out{std::move(command->get_ref<std::string&>()), Json::object()};
    if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
    return out;
}

Result<std::optional<std::string>> Pieces::add(std::string_view token, double id, double at, bool last,
                                               std::string_view text) {
    constexpr double kLargestWhole = 9007199254740992.0;  // 2^53
    // An id or place must be a whole number from 0 up to below 2^53, where a double holds every
    // integer exactly. The range check comes before the cast. 3.5, -1 and NaN all fail.
    const auto whole = [](double v) { return v >= 0 && v < kLargestWhole && v == static_cast<double>(static_cast<std::int64_t>(v)); };
    if (token != token_) return fail(kForeign);
    if (!whole(id) || !whole(at)) return fail("a message piece needs whole numbers for its message and place");
    const auto key = static_cast<std::int64_t>(id);
    auto found = partial_.find(key);
    // A message not seen yet expects place 0. A message in progress expects its stored next place.
    const std::int64_t expected = found == partial_.end() ? 0 : found->second.next;
    // After pieces 0 and 1 of message 7, next is 2. A piece at 3 fails and erases message 7, so
    // that message must start again from 0.
    if (static_cast<std::int64_t>(at) != expected) {
        if (found != partial_.end()) partial_.erase(found);
        return fail(fmt::format("piece {} of message {} came where piece {} was due", static_cast<std::int64_t>(at), key, expected));
    }
    // A last piece at place 0 has no entry and returns its own text. Otherwise the stored text is
    // moved out and its entry removed.
    if (last) {
        std::string out;
        if (found != partial_.end()) {
            out = std::move(found->second.text);
            partial_.erase(found);
        }
        thelib::platform::heap::append_growing(out, text);
        return std::optional<std::string>(std::move(out));
    }
    if (found == partial_.end()) found = partial_.emplace(key, Partial{}).first;
    // A long message's text is filled once, on large pages.
    thelib::platform::heap::append_growing(found->second.text, text);
    found->second.next += 1;
    return std::optional<std::string>();
}

std::string envelope(bool ok, std::string_view text) {
    std::string out;
    // Room for the text plus an eighth for escapes plus the wrapper, so most replies need no
    // reallocation.
    out.reserve(text.size() + text.size() / 8 + 16);
    out += ok ? "{\"ok\":" : "{\"err\":";
    thelib::json::append_quoted(out, text);
    out += '}';
    return out;
}

std::string envelope(const Result<Json>& result) {
    // An error takes the text form, so it is quoted as a JSON string.
    if (!result) return envelope(false, result.error());
    Json object = Json::object();
    object["ok"] = *result;
    return thelib::json::dump(object);
}

void Lane::push(Work work) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(work));
        // While busy_ is set, a posted or paused drain will reach this work. Only the push that
        // sets busy_ posts a new drain.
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
        // Work runs outside the lock so other threads can keep pushing. It is released before the
        // next item is taken.
        std::function<void()> on_main = work();
        work = nullptr;
        if (on_main) {
            // The drain returns with busy_ still set, so later work waits until the main-thread
            // part has run and posts the next drain.
            to_main_([this, on_main = std::move(on_main)] {
                on_main();
                to_pool_([this] { drain(); });
            });
            return;
        }
    }
}

}  // namespace project::shell::message
