// The shell's pieces that need no window: bridge messages, asset table, permissions, updater, page links, detached restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "shell/assets.h"
#include "shell/config.h"
#include "shell/links.h"
#include "shell/message.h"
#include "app/app_update.h"
#include "app/release.h"
#include "support/test_env.h"
#include "thelib/platform/platform.h"
#include "thelib/text/version.h"

namespace {

using namespace project::shell;
using testsupport::Json;
namespace app_update = project::app::app_update;
namespace updater = project::app::release;

// The check's answer to the interface: the newer release, or null.
project::Result<Json> answer(const project::Result<std::optional<app_update::Release>>& r) {
    // A failed check passes its error through unchanged. A successful check with no release
    // becomes JSON null, so a caller tells "no update" from "failed" by whether the result holds a
    // value.
    if (!r) return project::fail(r.error());
    return *r ? (*r)->to_json() : Json(nullptr);
}
// Reads a manifest text against the running version and converts the outcome the same way a
// network check is converted, so manifest tests and server tests compare results of the same
// shape.
project::Result<Json> parse_manifest(const std::string& text, const std::string& current) {
    return answer(app_update::read_manifest(text, current));
}

// Each refused text is paired with the exact error wanted. Anything malformed, not an object,
// followed by trailing text, or carrying a missing, non-string or mismatched token gets the
// foreign-page error, even when its command is also bad. Only a correct token with a missing, null
// or non-string command gets the name error.
TEST(BridgeMessage, TheTokenIsCheckedFirstThenTheCommand) {
    const std::string foreign = "the shell answers only the application's own pages";
    const std::string unnamed = "the command name must be a string";
    const std::pair<std::string, std::string> refused[] = {
        {"", foreign},
        {"{", foreign},
        {"[]", foreign},
        {R"({"command":"action_call"})", foreign},
        {R"({"token":"other","command":"action_call"})", foreign},
        {R"({"token":7,"command":"action_call"})", foreign},
        {R"({"token":"t0k","command":"x"} x)", foreign},
        {R"({"token":"other","command":7})", foreign},
        {R"({"token":"t0k"})", unnamed},
        {R"({"token":"t0k","command":null})", unnamed},
        {R"({"token":"t0k","command":["action_call"]})", unnamed},
    };
    for (const auto& [text, want] : refused) {
        auto got = project::shell::message::read(text, "t0k");
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), want) << text;
    }
    // A message with no "args" member is accepted, and its args default to an empty JSON object
    // rather than null.
    auto bare = project::shell::message::read(R"({"token":"t0k","command":"plugin:app|name"})", "t0k");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->command, "plugin:app|name");
    EXPECT_EQ(bare->args, Json::object());
    // A long parameter text, escaped in the message, arrives whole.
    const std::string params = R"({"text":")" + std::string(200000, 'a') + R"(\n\"é\""})";
    const std::string text = Json{{"token", "t0k"}, {"command", "action_call"},
                                  {"args", {{"action", "text.split"}, {"params", params}}}}.dump();
    auto long_one = project::shell::message::read(text, "t0k");
    ASSERT_TRUE(long_one) << long_one.error();
    EXPECT_EQ(long_one->args, (Json{{"action", "text.split"}, {"params", params}}));
}

TEST(BridgeMessage, EnvelopesAreTheDumpOfTheirObject) {
    namespace message = project::shell::message;
    // The texts cover an empty string, a JSON-looking word, text already holding escapes, control
    // bytes and DEL, invalid UTF-8, an embedded NUL and 100000 quotes. Each must come out
    // byte-identical to the library's own dump of a one-member object.
    const std::string texts[] = {"", "false", R"({"content":"a\"b\\c\n","status":"ok"})", "\x01\x1f\x7f", "é\xff",
                                 std::string("a\0b", 3), std::string(100000, '"')};
    for (const auto& t : texts) {
        EXPECT_EQ(message::envelope(true, t), project::thelib::json::dump(Json{{"ok", t}})) << t;
        EXPECT_EQ(message::envelope(false, t), project::thelib::json::dump(Json{{"err", t}})) << t;
        // A failed Result is enveloped exactly like envelope(false, its error), so both paths
        // produce the same "err" text.
        EXPECT_EQ(message::envelope(project::Result<Json>(project::fail(t))), message::envelope(false, t));
    }
    // A successful Result puts its value under "ok". The expected text shows members ordered by
    // key, "a" before "b", whatever order they were built in.
    EXPECT_EQ(message::envelope(project::Result<Json>(Json{{"b", 1}, {"a", nullptr}})), R"({"ok":{"a":null,"b":1}})");
}

// The lane with a pool and a main thread that run what they are given only when told.
struct LaneBench {
    // Tasks handed to the pool and to the main thread wait in these queues until run_one pops
    // them, so each test decides the exact interleaving.
    std::deque<std::function<void()>> pool, main;
    std::vector<std::string> log;
    // The lane is built from two submitters: the first hands work to the pool queue, the second to
    // the main queue.
    project::shell::message::Lane lane{[this](std::function<void()> f) { pool.push_back(std::move(f)); },
                                       [this](std::function<void()> f) { main.push_back(std::move(f)); }};
    // Runs the oldest queued task, if there is one. It returns false on an empty queue, so a loop
    // of run_one calls stops once both queues are drained.
    static bool run_one(std::deque<std::function<void()>>& q) {
        if (q.empty()) return false;
        // The task is moved out and popped before it runs, so a task that queues more work on the
        // same deque does not disturb the element being executed.
        auto f = std::move(q.front());
        q.pop_front();
        f();
        return true;
    }
    // A message read on the pool; with a main-thread part when named so.
    void push(const std::string& name, bool main_part) {
        // The pushed reader logs "read" on the pool. It then returns either an empty function,
        // meaning the message is done, or a follow-up that the lane must run on the main thread
        // before the next message is read.
        lane.push([this, name, main_part]() -> std::function<void()> {
            log.push_back("read " + name);
            if (!main_part) return {};
            return [this, name] { log.push_back("main " + name); };
        });
    }
};

TEST(BridgeMessage, TheLaneKeepsArrivalOrderAcrossTheMainThread) {
    LaneBench b;
    b.push("a", false);
    b.push("b", true);
    b.push("c", false);
    // Three pushes still leave only one pool task, because the lane hands the pool a single drain
    // that reads queued messages in turn.
    EXPECT_EQ(b.pool.size(), 1u) << "one drain at a time";
    // Running that drain reads a, then b. Since b returns a main-thread part, the drain stops
    // there with c still queued.
    ASSERT_TRUE(LaneBench::run_one(b.pool));
    // c waits until b's part has run on the main thread.
    EXPECT_EQ(b.log, (std::vector<std::string>{"read a", "read b"}));
    EXPECT_TRUE(b.pool.empty());
    // d is pushed while the lane waits on b's main part. No new drain is queued, so d lines up
    // behind c.
    b.push("d", true);
    EXPECT_TRUE(b.pool.empty()) << "the lane is still held";
    // Running b's main part releases the lane. The loop then runs pool and main tasks until both
    // queues are empty, giving c, d and d's main part in arrival order.
    ASSERT_TRUE(LaneBench::run_one(b.main));
    while (LaneBench::run_one(b.pool) || LaneBench::run_one(b.main)) {
    }
    EXPECT_EQ(b.log, (std::vector<std::string>{"read a", "read b", "main b", "read c", "read d", "main d"}));
    // Once everything is drained the lane is idle, so a new push queues a fresh drain on the pool.
    b.push("e", false);
    ASSERT_TRUE(LaneBench::run_one(b.pool)) << "an idle lane starts again";
    EXPECT_EQ(b.log.back(), "read e");
}

TEST(BridgeMessage, PiecesJoinInPlaceAndAnythingElseDropsTheirMessage) {
    struct Step {
        std::string token;
        double id, at;
        bool last;
        std::string text;
        std::string want;  // "…" for more to come, "=<text>" for the whole message, else the error
    };
    // Each inner vector is one sequence fed into a fresh Pieces. The sequences cover a three-piece
    // message, a single last piece, two interleaved ids, a wrong token, a first piece at place 1,
    // an out-of-order piece, and numbers that are fractional, negative or too large.
    const std::vector<std::vector<Step>> cases = {
        {{"t0k", 1, 0, false, "ab", "…"}, {"t0k", 1, 1, false, "cd", "…"}, {"t0k", 1, 2, true, "e", "=abcde"}},
        {{"t0k", 7, 0, true, "whole", "=whole"}},
        // Two messages at once keep apart.
        {{"t0k", 1, 0, false, "a", "…"}, {"t0k", 2, 0, false, "x", "…"}, {"t0k", 1, 1, true, "b", "=ab"},
         {"t0k", 2, 1, true, "y", "=xy"}},
        {{"nope", 1, 0, true, "a", "the shell answers only the application's own pages"}},
        {{"t0k", 1, 1, true, "a", "piece 1 of message 1 came where piece 0 was due"}},
        // A piece out of place drops the message: its next piece starts nothing.
        {{"t0k", 3, 0, false, "a", "…"}, {"t0k", 3, 2, false, "c", "piece 2 of message 3 came where piece 1 was due"},
         {"t0k", 3, 1, true, "b", "piece 1 of message 3 came where piece 0 was due"}},
        {{"t0k", 1.5, 0, true, "a", "a message piece needs whole numbers for its message and place"},
         {"t0k", -1, 0, true, "a", "a message piece needs whole numbers for its message and place"},
         {"t0k", 1, 1e300, true, "a", "a message piece needs whole numbers for its message and place"}},
    };
    for (const auto& steps : cases) {
        // The Pieces object holds the expected token, and each piece's own token is compared
        // against it.
        message::Pieces pieces("t0k");
        for (const auto& step : steps) {
            // add returns one of three outcomes: an error, an empty optional while the message is
            // unfinished, or the joined text once the last piece arrives. seen encodes these
            // outcomes the same way the want field does.
            auto got = pieces.add(step.token, step.id, step.at, step.last, step.text);
            const std::string seen = !got ? got.error() : *got ? "=" + **got : "…";
            EXPECT_EQ(seen, step.want) << step.id << "/" << step.at << " " << step.text;
        }
        // After every sequence, whether it ended whole or with an error, no message is left
        // half-joined. Completed and dropped messages are both removed.
        EXPECT_EQ(pieces.unfinished(), 0u) << steps.front().text;
    }
    // clear discards an unfinished message. After that the same id is accepted again from place 0
    // and, being marked last, completes at once.
    message::Pieces left("t0k");
    ASSERT_TRUE(left.add("t0k", 1, 0, false, "a"));
    EXPECT_EQ(left.unfinished(), 1u);
    left.clear();
    EXPECT_EQ(left.unfinished(), 0u);
    auto fresh = left.add("t0k", 1, 0, true, "b");
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(**fresh, "b") << "a cleared message starts again from its first piece";
}

// find matches keys exactly, and keys begin with "/", so "index.html" without the slash misses.
// resolve also tries the path plus ".html" and otherwise gives the page shell, so
// "/settings/deeper" leads to "/index.html".
TEST(Assets, ResolvesExactThenHtmlThenPageShell) {
    const auto* shell = assets::find("/index.html");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(assets::resolve("/index.html"), shell);
    EXPECT_EQ(assets::resolve("/"), shell);
    EXPECT_EQ(assets::resolve("/tasks"), shell);
    EXPECT_EQ(assets::resolve("/settings/deeper"), shell);
    EXPECT_EQ(assets::resolve("/index"), shell);  // via ".html"
    EXPECT_EQ(assets::find("index.html"), nullptr);
    const auto* css = assets::find("/basic.css");
    ASSERT_NE(css, nullptr);
    EXPECT_EQ(assets::resolve("/basic.css"), css);
    // The stored asset is compressed. decompress must yield the page text, whose length equals the
    // entry's recorded raw_size.
    auto page = assets::decompress(*shell);
    ASSERT_TRUE(page) << page.error();
    EXPECT_NE(page->find("id=\"root\""), std::string::npos);
    EXPECT_EQ(page->size(), shell->raw_size);
}

TEST(Assets, EveryEntryDecompressesAndIsSorted) {
    // Every table entry is checked: each key starts with "/", keys are strictly ascending as byte
    // strings (so no key is duplicated), and each entry decompresses.
    for (std::size_t i = 0; i < assets::kEntryCount; ++i) {
        const auto& e = assets::kEntries[i];
        EXPECT_EQ(e.key[0], '/') << e.key;
        if (i > 0) {
            EXPECT_LT(std::string_view(assets::kEntries[i - 1].key), std::string_view(e.key));
        }
        EXPECT_TRUE(assets::decompress(e)) << e.key;
    }
}

TEST(Assets, ContentTypes) {
    // The type comes from the extension and ignores case, as ".CSS" shows. A dot that appears only
    // in a directory name, as in "/dir.d/noext", is not an extension, so such paths get the
    // generic binary type.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},          {"/assets/index-1a.js", "text/javascript"},
        {"/assets/index-1a.CSS", "text/css"},  {"/icon.png", "image/png"},
        {"/f.woff2", "font/woff2"},            {"/a.svg", "image/svg+xml"},
        {"/noext", "application/octet-stream"}, {"/dir.d/noext", "application/octet-stream"},
    };
    for (auto [key, type] : cases) EXPECT_EQ(assets::content_type(key), type) << key;
}

// The allow-list matches the whole command string. A trailing space or an empty name is refused,
// and a command from an allowed plugin, such as clipboard write_text, is refused unless the table
// names it.
TEST(Permissions, AllowsTheTableOnly) {
    for (const char* ok : {"plugin:app|version", "plugin:clipboard|read_text", "plugin:dialog|save", "plugin:updater|check",
                           "plugin:window|internal_toggle_maximize", "plugin:process|restart", "plugin:event|listen"})
        EXPECT_TRUE(config::is_allowed(ok)) << ok;
    for (const char* no : {"plugin:clipboard|write_text", "plugin:window|set_title", "plugin:webview|print",
                           "plugin:app|version ", "plugin:fs|read_file", "config_call", ""})
        EXPECT_FALSE(config::is_allowed(no)) << no;
}

TEST(Updater, ServerAddressMustBeHttpsOrLoopback) {
    const std::pair<const char*, const char*> ok[] = {
        {"https://releases.example.org", "https://releases.example.org"},
        {"https://releases.example.org/quill/", "https://releases.example.org/quill"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.3.4.5", "http://127.3.4.5"},
        {"http://localhost:9/", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
    };
    for (auto [in, want] : ok) {
        auto got = updater::check_server(in);
        ASSERT_TRUE(got) << in << ": " << got.error();
        EXPECT_EQ(*got, want);
    }
    for (const char* bad : {"http://releases.example.org", "http://127.0.0.1.example.org", "http://128.0.0.1",
                            "ftp://127.0.0.1", "file:///tmp", "releases.example.org", "", "https://x/?a=1"})
        EXPECT_FALSE(updater::check_server(bad)) << bad;
}

TEST(Updater, PublicKeyIsAMinisignKeyFile) {
    // Base64 of "untrusted comment: ...\n" + Base64("Ed" + key id + 32-byte key)
    const std::string good =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzkxNDRENjg1MTQ4MUU2RgpSV1J2SGtoUmFFMFV5WjVIdVNPN3EyVHNFbks5YlBYb2dsNXpRQlRwdCtKLy9lODQ2NGcxQnR2cgo=";
    // The known-good key text is 152 characters long. An empty text, text that is not base64, a
    // 100-character prefix of the good key and a short base64 text are all refused.
    EXPECT_TRUE(updater::check_pubkey(good));
    EXPECT_EQ(good.size(), 152u);
    for (const std::string& bad : {std::string(""), std::string("not base64!"), good.substr(0, 100),
                                  std::string("dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJjCg==")})
        EXPECT_FALSE(updater::check_pubkey(bad)) << bad;
}

TEST(Updater, SettingsTakeEnvironmentOverrides) {
    ::setenv(updater::kServerEnv, "http://127.0.0.1:4000/", 1);
    // A loopback server override is accepted. The manifest endpoint is built by dropping the
    // trailing slash and appending "/latest/app.json".
    auto s = updater::settings_from_env();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->endpoint(), "http://127.0.0.1:4000/latest/app.json");
    ::setenv(updater::kServerEnv, "http://example.org", 1);
    // A plain-http, non-loopback override makes the whole settings read fail instead of falling
    // back to the default.
    EXPECT_FALSE(updater::settings_from_env());
    ::setenv(updater::kPubkeyEnv, "bad", 1);
    ::unsetenv(updater::kServerEnv);
    // A bad public-key override alone also makes the read fail.
    EXPECT_FALSE(updater::settings_from_env());
    ::unsetenv(updater::kPubkeyEnv);
    // With no overrides the built-in server is used, and it is an https address.
    s = updater::settings_from_env();
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(s->server.starts_with("https://"));
}

TEST(Links, BuildDefaultsTakeEnvironmentOverrides) {
    ::setenv(updater::kServerEnv, "http://127.0.0.1:4000/", 1);
    ::setenv(links::kContactEmailEnv, "team@example.org", 1);
    ::setenv(links::kQqGroupImageEnv, "codes/qq.png", 1);
    ::setenv(links::kEmojiCdnEnv, "http://127.0.0.1:4001", 1);
    // from_env gathers the link values into a JSON object, with each set variable overriding its
    // built-in default.
    Json got = links::from_env();
    EXPECT_EQ(got["contact_email"], "team@example.org");
    EXPECT_EQ(got["emoji_cdn"], "http://127.0.0.1:4001");
    // The second emoji CDN entry has no override and keeps its default, even while the first one
    // is overridden.
    EXPECT_EQ(got["emoji_cdn_twemoji"], "https://cdnjs.cloudflare.com");
    EXPECT_EQ(got["qq_group_image"], "http://127.0.0.1:4000/codes/qq.png");
    EXPECT_TRUE(got["wechat_group_image"].get<std::string>().starts_with("http://127.0.0.1:4000/"));
    // Without a valid release server there is nowhere to load the group codes from.
    ::setenv(updater::kServerEnv, "ftp://example.org", 1);
    got = links::from_env();
    EXPECT_EQ(got["qq_group_image"], "");
    EXPECT_EQ(got["wechat_group_image"], "");
    for (const char* name : {updater::kServerEnv, links::kContactEmailEnv, links::kQqGroupImageEnv, links::kEmojiCdnEnv})
        ::unsetenv(name);
    // With every override removed, each field falls back to its built-in value.
    got = links::from_env();
    EXPECT_NE(got["contact_email"], "team@example.org");
    EXPECT_EQ(got["emoji_cdn"], "https://cdn.jsdelivr.net");
    EXPECT_TRUE(got["qq_group_image"].get<std::string>().starts_with("https://"));
    EXPECT_FALSE(got["qq_group_image"].get<std::string>().ends_with("codes/qq.png"));
}

// Cases follow semantic-version precedence. Numeric fields compare as numbers, so 0.10.0 beats
// 0.9.9, and a leading "v" is accepted. A pre-release sorts below its release, and numeric
// identifiers compare as numbers (beta.2 before beta.10) and below alphanumeric ones (alpha after
// 1). A longer identifier list wins when all shared identifiers are equal, and build metadata is
// ignored.
TEST(Updater, ComparesSemanticVersions) {
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"0.7.1", "0.7.1", 0},        {"0.7.2", "0.7.1", 1},           {"0.10.0", "0.9.9", 1},
        {"v1.0.0", "0.7.1", 1},       {"1.0.0-beta.1", "1.0.0", -1},   {"1.0.0-beta.2", "1.0.0-beta.10", -1},
        {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build.5", "1.0.0", 0},  {"1.0.0-rc.1", "1.0.0-rc.1.1", -1},
    };
    for (const auto& c : cases) {
        auto got = project::thelib::version::compare_versions(c.a, c.b);
        ASSERT_TRUE(got) << c.a << " " << c.b;
        EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
    }
    // Rejected inputs include too few or too many fields, a leading zero, non-numeric fields, an
    // empty string, an empty pre-release and an empty identifier between dots.
    for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "x.y.z", "", "1.0.0-", "1.0.0-a..b"})
        EXPECT_FALSE(project::thelib::version::compare_versions(bad, "0.7.1")) << bad;
}

TEST(Updater, ManifestAnswersOnlyANewerRelease) {
    // A newer release is reshaped for the interface: pub_date becomes "date", and the running
    // version is added as "currentVersion".
    auto newer = parse_manifest(R"({"version":"0.8.0","notes":"n","pub_date":"2026-01-01T00:00:00Z"})", "0.7.1");
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_EQ(*newer, Json::parse(R"({"version":"0.8.0","currentVersion":"0.7.1","notes":"n","date":"2026-01-01T00:00:00Z"})"));
    // Notes and date are optional and come back as null when absent.
    auto bare = parse_manifest(R"({"version":"0.8.0"})", "0.7.1");
    ASSERT_TRUE(bare);
    EXPECT_TRUE((*bare)["notes"].is_null());
    EXPECT_TRUE((*bare)["date"].is_null());
    // An equal or older version is not an error; the answer is null.
    for (const char* same : {R"({"version":"0.7.1"})", R"({"version":"0.7.0","notes":"old"})"}) {
        auto r = parse_manifest(same, "0.7.1");
        ASSERT_TRUE(r) << same;
        EXPECT_TRUE(r->is_null()) << same;
    }
    // Invalid manifests fail: an empty text, a non-object, a missing or non-string version,
    // non-string notes, a two-part version, and trailing text after the object.
    for (const char* bad : {"", "[]", "{}", R"({"version":1})", R"({"version":"0.8.0","notes":3})",
                            R"({"version":"0.8"})", R"({"version":"0.8.0"} x)"})
        EXPECT_FALSE(parse_manifest(bad, "0.7.1")) << bad;
}

// A one-connection-at-a-time HTTP server on loopback with a canned answer.
class CannedServer {
public:
    explicit CannedServer(std::string response) : response_(std::move(response)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] {
            for (;;) {
                // accept fails once the destructor shuts down and closes the listening socket.
                // That ends the loop, so join can return.
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                std::string request;
                char buf[4096];
                // Reads only until the blank line that ends the headers, so any body is ignored. A
                // closed or failed read stops early and keeps whatever arrived.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    request.append(buf, static_cast<std::size_t>(n));
                }
                {
                    // The request line is stored under the mutex because the test thread reads it
                    // through first_line while this thread may be writing it.
                    std::lock_guard lock(mutex_);
                    first_line_ = request.substr(0, request.find("\r\n"));
                }
                // Writes the whole canned response, looping over partial writes, then closes the
                // connection. Every client therefore gets the same answer.
                for (std::size_t off = 0; off < response_.size();) {
                    ssize_t n = ::write(c, response_.data() + off, response_.size() - off);
                    if (n <= 0) break;
                    off += static_cast<std::size_t>(n);
                }
                ::close(c);
            }
        });
    }
    // The listening socket is shut down before join so that the blocked accept returns and the
    // server thread can exit.
    ~CannedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    // The server's base address, with no trailing slash, for use as a release-server setting.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Stays empty until a request is received, which is how a test shows that no request reached
    // this server.
    std::string first_line() const {
        std::lock_guard lock(mutex_);
        return first_line_;
    }

private:
    std::string response_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string first_line_;
};

// Builds a complete HTTP/1.1 response whose Content-Length matches the body and which asks to
// close the connection. Extra headers must end in CRLF themselves.
std::string http(const std::string& status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "Connection: close\r\n\r\n" + body;
}

TEST(Updater, ChecksTheReleaseServer) {
    struct Case {
        std::string response;
        std::string want;  // JSON of the answer, or "error:" and a part of the message
    };
    // The cases are a newer release, an equal version, an empty 204 reply, a 404, a 2 MiB body
    // over the 1 MiB limit, and a non-JSON body. An error case passes when the error message
    // contains the text after "error:".
    const Case cases[] = {
        {http("200 OK", R"({"version":"1.2.3","notes":"x","pub_date":"d"})"),
         R"({"currentVersion":"0.7.1","date":"d","notes":"x","version":"1.2.3"})"},
        {http("200 OK", R"({"version":"0.7.1"})"), "null"},
        {http("204 No Content", ""), "null"},
        {http("404 Not Found", "no"), "error:HTTP 404"},
        {http("200 OK", std::string(2 << 20, ' ')), "error:larger than 1 MiB"},
        {http("200 OK", "<html>"), "error:invalid release manifest"},
    };
    for (const auto& c : cases) {
        CannedServer server(c.response);
        updater::Settings settings{server.base(), ""};
        auto got = answer(app_update::check(settings, "0.7.1"));
        if (c.want.starts_with("error:")) {
            ASSERT_FALSE(got) << c.response.substr(0, 60);
            EXPECT_NE(got.error().find(c.want.substr(6)), std::string::npos) << got.error();
        } else {
            ASSERT_TRUE(got) << got.error();
            // The dump lists keys in sorted order, which is why the expected text starts with
            // currentVersion.
            EXPECT_EQ(project::thelib::json::dump(*got), c.want);
            // A successful check must GET the fixed manifest path.
            EXPECT_EQ(server.first_line(), "GET /latest/app.json HTTP/1.1");
        }
    }
}

// The redirect points at a plain-http loopback address. The check must fail with "update check
// failed", and the target's empty first line shows it was never contacted.
TEST(Updater, FollowsRedirectsToHttpsOnly) {
    CannedServer target(http("200 OK", R"({"version":"1.2.3"})"));
    CannedServer origin(http("302 Found", "", "Location: " + target.base() + "/latest/app.json\r\n"));
    auto got = answer(app_update::check({origin.base(), ""}, "0.7.1"));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("update check failed"), std::string::npos) << got.error();
    EXPECT_EQ(target.first_line(), "");
}

TEST(Restart, StartsTheNewInstanceOutsideThisProcess) {
    testsupport::TempDir dir;
    const std::string out = (dir / "ppid").string();
    // The detached shell writes its parent pid to a temporary file and then renames it, so the
    // reader never sees a half-written number.
    ASSERT_TRUE(project::thelib::platform::spawn_detached({"/bin/sh", "-c", "echo $PPID > " + out + ".tmp; mv " + out + ".tmp " + out}));
    std::string text;
    // Polls every 20 ms, for up to about 2 s, until the file appears.
    for (int i = 0; i < 100 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::filesystem::exists(out)) text = testsupport::read_file(out);
    }
    ASSERT_FALSE(text.empty());
    // The spawned program's parent is not this test process, so the new instance is detached from
    // it.
    EXPECT_NE(std::stoi(text), static_cast<int>(::getpid()));
    // No listed process may remain a direct child of the test process.
    for (const auto& p : project::thelib::platform::list_processes()) EXPECT_NE(p.ppid, ::getpid()) << p.name;

    // A missing program is reported as a failure carrying the system's "No such file or directory"
    // text.
    auto missing = project::thelib::platform::spawn_detached({"/no/such/program"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST(Restart, ReportsASecondForkThatFails) {
    // A fresh user allowed two processes: the middle one can be made, the
    // program's own cannot. Capping the count needs a user that is not root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on a fresh user id";
    // Switches to an unused user id, caps that user at two processes, then tries a detached start.
    // Exit code 0 means the start failed with the expected resource error text, 1 means any other
    // outcome, and 2 means the setup itself failed.
    const auto capped_start = [] {
        const rlimit cap{2, 2};
        if (::setuid(54321) != 0 || ::setrlimit(RLIMIT_NPROC, &cap) != 0) std::_Exit(2);
        auto started = project::thelib::platform::spawn_detached({"/bin/true"});
        std::_Exit(!started && started.error() == "Resource temporarily unavailable (os error 11)" ? 0 : 1);
    };
    // EXPECT_EXIT runs the lambda in a child process, so the setuid and the process limit never
    // touch the test runner.
    EXPECT_EXIT(capped_start(), ::testing::ExitedWithCode(0), "");
}

TEST(Platform, LocaleAsBcp47) {
    // Locale names become BCP 47 tags: "_" turns into "-", and the encoding after "." and the
    // modifier after "@" are dropped. The C and POSIX locales, with or without an encoding, give
    // no locale.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"fr", "fr"}, {"C", std::nullopt}, {"POSIX", std::nullopt},
        {"C.UTF-8", std::nullopt},
    };
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    for (const auto& [lang, want] : cases) {
        ::setenv("LANG", lang, 1);
        EXPECT_EQ(project::thelib::platform::locale(), want) << lang;
    }
    ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
    EXPECT_EQ(project::thelib::platform::locale(), "pt-BR");
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
    // With none of the variables set, there is no locale.
    EXPECT_EQ(project::thelib::platform::locale(), std::nullopt);
}

}  // namespace
