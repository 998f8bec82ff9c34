#pragma once
// The bridge's messages off the main thread: reading one, the reply envelope,
// and the lane that keeps them in arrival order.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::shell::message {

using thelib::json::Json;

// The answer to a message that is not from the application's own pages.
inline constexpr const char* kForeign = "the shell answers only the application's own pages";

struct Message {
    std::string command;
    Json args;
};

// A message as bridge.js sends it, {"token", "command", "args"}. Nothing of it
// is looked at before the run's token matches; a long text in the arguments
// keeps the message's buffer instead of being copied out of it.
Result<Message> read(std::string text, const std::string& token);

// {"ok":<value>} or {"err":<text>}, as thelib::json::dump writes that object.
std::string envelope(const Result<Json>& result);
// The same with a reply text that goes in as a JSON string, quoted once.
std::string envelope(bool ok, std::string_view text);

// A long message comes in pieces, so that the main thread, which takes each
// from the view, answers other messages between them. Each piece is
// {"token", "piece": id, "at": its place from 0, "last", "text"}, sent when
// the one before it was taken; the texts joined are a message as above.
class Pieces {
public:
    explicit Pieces(std::string token) : token_(std::move(token)) {}

    // The whole message once its last piece is in, else nothing. A piece out
    // of place or without the token fails, and drops what its message had.
    Result<std::optional<std::string>> add(std::string_view token, double id, double at, bool last, std::string_view text);
    // A page that goes away leaves its unfinished messages.
    void clear() { partial_.clear(); }
    std::size_t unfinished() const { return partial_.size(); }

private:
    struct Partial {
        std::string text;
        std::int64_t next = 0;
    };
    const std::string token_;
    std::map<std::int64_t, Partial> partial_;
};

// Runs the messages' work on the pool one at a time, in arrival order. Work
// that leaves a part for the main thread holds the messages after it back
// until that part has run there, so a message answered on the main thread
// sees everything sent before it done and nothing sent after it started.
class Lane {
public:
    using Post = std::function<void(std::function<void()>)>;
    // A message's work on the pool; what it answers runs on the main thread.
    using Work = std::function<std::function<void()>()>;

    Lane(Post to_pool, Post to_main) : to_pool_(std::move(to_pool)), to_main_(std::move(to_main)) {}
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void push(Work work);

private:
    void drain();

    const Post to_pool_, to_main_;
    std::mutex mutex_;
    std::deque<Work> waiting_;
    bool busy_ = false;  // a drain is posted, running, or waits for the main thread
};

}  // namespace project::shell::message
