// "http.download_file" against a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/actions.h"
#include "command_check.h"
#include "http_server.h"
#include "log_capture.h"
#include "test_env.h"

using namespace testsupport;

namespace {

const std::string kBody = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}();

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        server.route("/file", ranged_file(kBody));
        server.route("/norange", [](const HttpRequest&) { return HttpReply::with(200, "OK", kBody); });
        server.route("/redirect", [this](const HttpRequest&) {
            return HttpReply::with(302, "Found", "", {"Location: " + server.url("/file")});
        });
        server.route("/to-file", [](const HttpRequest&) {
            return HttpReply::with(302, "Found", "", {"Location: file:///etc/hostname"});
        });
        server.route("/broken", [](const HttpRequest&) {
            return HttpReply{{"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n" + kBody.substr(0, 700)}};
        });
        server.route("/slow", [](const HttpRequest&) {
            HttpReply r{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"}};
            for (int i = 0; i < 3; ++i) r.pieces.push_back("3e8\r\n" + kBody.substr(i * 1000, 1000) + "\r\n");
            r.pieces.push_back("0\r\n\r\n");
            r.pause = std::chrono::milliseconds(40);
            return r;
        });
        server.route("/empty", [](const HttpRequest&) { return HttpReply::with(200, "OK", ""); });
        // Servers that answer a resumed request with a part from elsewhere.
        server.route("/from-start", [](const HttpRequest&) {
            return HttpReply::with(206, "Partial Content", kBody.substr(0, 100), {"Content-Range: bytes 0-99/3000"});
        });
        server.route("/off-range", [](const HttpRequest&) {
            return HttpReply::with(206, "Partial Content", kBody.substr(200, 100), {"Content-Range: bytes 200-299/3000"});
        });
        server.route("/no-range", [](const HttpRequest&) { return HttpReply::with(206, "Partial Content", kBody.substr(1000)); });
        server.route("/short-part", [](const HttpRequest&) {
            return HttpReply::with(206, "Partial Content", kBody.substr(1000, 1000), {"Content-Range: bytes 1000-1999/3000"});
        });
        server.route("/whole-part", [](const HttpRequest&) {
            return HttpReply::with(206, "Partial Content", kBody, {"Content-Range: bytes 0-2999/3000"});
        });
        server.route("/gap", [](const HttpRequest&) {
            return HttpReply::with(206, "Partial Content", kBody.substr(2000), {"Content-Range: bytes 2000-2999/3000"});
        });
        server.route("/unknown-length", [](const HttpRequest&) {
            return HttpReply::with(206, "Partial Content", kBody.substr(1000), {"Content-Range: bytes 1000-2999/*"});
        });
        server.route("/part-longer-than-range", [](const HttpRequest&) {
            return HttpReply::with(206, "Partial Content", kBody.substr(1000), {"Content-Range: bytes 1000-1999/3000"});
        });
        server.route("/bare-416", [](const HttpRequest&) { return HttpReply::with(416, "Range Not Satisfiable", ""); });
    }
    Json params(const std::string& path, const Json& extra = Json::object()) {
        Json p = {{"url", server.url(path)}, {"output_file", out.string()}};
        for (const auto& [k, v] : extra.items()) p[k] = v;
        return p;
    }
    std::optional<std::string> range_sent() {
        auto reqs = server.requests();
        if (reqs.empty()) return std::nullopt;
        auto it = reqs.back().headers.find("range");
        if (it == reqs.back().headers.end()) return std::nullopt;
        return it->second;
    }

    HttpServer server;
    TempDir dir;
    fs::path out = dir / "sub" / "deeper" / "out.bin";
};

struct Case {
    const char* name;
    const char* path;
    Json extra;
    std::optional<std::string> before;  // earlier content at the output path
    std::optional<std::string> range;   // the Range header expected
    std::optional<std::string> after;   // content afterwards (nullopt: no file)
    std::string error;                  // "" = success; "{url}" stands for the address
};

TEST_F(Download, TableOfServerAnswers) {
    const std::string partial = kBody.substr(0, 1000);
    const Case cases[] = {
        {"fresh", "/file", Json::object(), std::nullopt, std::nullopt, kBody, ""},
        {"replaces an earlier file", "/file", Json::object(), "old", std::nullopt, kBody, ""},
        {"resume appends the 206 body", "/file", {{"resume", true}}, partial, "bytes=1000-", kBody, ""},
        {"resume without a file asks from 0", "/file", {{"resume", true}}, std::nullopt, "bytes=0-", kBody, ""},
        {"resume of a complete file: 416 writes nothing", "/file", {{"resume", true}}, kBody, "bytes=3000-", kBody, ""},
        {"resume as text is false", "/file", {{"resume", "true"}}, partial, std::nullopt, kBody, ""},
        {"resume as 1 is false", "/file", {{"resume", 1}}, partial, std::nullopt, kBody, ""},
        {"a server ignoring Range starts again", "/norange", {{"resume", true}}, partial, "bytes=1000-", kBody, ""},
        {"redirect to http is followed", "/redirect", Json::object(), std::nullopt, std::nullopt, kBody, ""},
        {"slow chunks", "/slow", Json::object(), std::nullopt, std::nullopt, kBody, ""},
        {"empty body", "/empty", Json::object(), "old", std::nullopt, "", ""},
        {"404 keeps the earlier file", "/missing", Json::object(), "old", std::nullopt, "old", "404 Not Found. URL: {url}"},
        {"404 leaves no file", "/missing", Json::object(), std::nullopt, std::nullopt, std::nullopt,
         "404 Not Found. URL: {url}"},
        {"404 with resume keeps the partial file", "/missing", {{"resume", true}}, partial, "bytes=1000-", partial,
         "404 Not Found. URL: {url}"},
        {"a broken body keeps the earlier file", "/broken", Json::object(), "old", std::nullopt, "old", "*"},
        {"a broken body when resuming keeps what arrived", "/broken", {{"resume", true}}, std::nullopt, "bytes=0-",
         kBody.substr(0, 700), "*"},
        {"redirect to file:// is refused", "/to-file", Json::object(), "old", std::nullopt, "old", "*"},
        // A 206 is done only when it runs to the declared end; what stays on
        // disk is what was there and the part that continues it.
        {"a 206 short of the file's start keeps the partial file", "/from-start", {{"resume", true}}, partial,
         "bytes=1000-", partial, "The server sent bytes 0\u201399 of 3000"},
        {"a 206 inside the partial file keeps it", "/off-range", {{"resume", true}}, partial, "bytes=1000-", partial,
         "The server sent bytes 200\u2013299 of 3000"},
        {"a 206 short of the end keeps the part that continues", "/short-part", {{"resume", true}}, partial,
         "bytes=1000-", kBody.substr(0, 2000), "The server sent bytes 1000\u20131999 of 3000"},
        {"a 206 of the whole file appends what is missing", "/whole-part", {{"resume", true}}, partial, "bytes=1000-",
         kBody, ""},
        {"a 206 of unknown length is not done", "/unknown-length", {{"resume", true}}, partial, "bytes=1000-", kBody,
         "The server sent bytes 1000\u20132999 of an unknown length"},
        {"a 206 without resume short of the end keeps the earlier file", "/from-start", Json::object(), "old",
         std::nullopt, "old", "The server sent bytes 0\u201399 of 3000"},
        {"a 206 body longer than its range is refused", "/part-longer-than-range", {{"resume", true}}, partial,
         "bytes=1000-", kBody.substr(0, 2000), "The server sent bytes 1000\u20131999 of 3000, and more bytes after them"},
        {"a 206 past the end of the partial file is refused", "/gap", {{"resume", true}}, partial, "bytes=1000-", partial,
         "Cannot resume the download: the server sent the range \"bytes 2000-2999/3000\" for a request from byte 1000"},
        {"a 206 without Content-Range is refused", "/no-range", {{"resume", true}}, partial, "bytes=1000-", partial,
         "Cannot resume the download: the server sent the range \"\" for a request from byte 1000"},
        // A 416 is done only for a file of the server's length.
        {"a 416 for a longer local file is an error", "/file", {{"resume", true}}, kBody + "extra", "bytes=3005-",
         kBody + "extra", "The server's file has 3000 bytes, the local file 3005"},
        {"a 416 without the server's length is an error", "/bare-416", {{"resume", true}}, kBody, "bytes=3000-", kBody,
         "416 Range Not Satisfiable. URL: {url}"},
        {"a 416 without resume is an error", "/bare-416", Json::object(), "old", std::nullopt, "old",
         "416 Range Not Satisfiable. URL: {url}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "sub");
        if (c.before) write_file(out, *c.before);
        const auto before_requests = server.requests().size();
        const std::string got = route_text("http.download_file", params(c.path, c.extra));
        if (c.error.empty()) {
            EXPECT_EQ(got, ok_text(out.string(), {out.string()}, "File downloaded successfully"));
        } else if (c.error == "*") {
            EXPECT_TRUE(got.starts_with("error: ")) << got;
        } else {
            std::string want = c.error;
            if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, server.url(c.path));
            EXPECT_EQ(got, error_text(want));
        }
        ASSERT_GT(server.requests().size(), before_requests);
        EXPECT_EQ(range_sent(), c.range);
        if (c.after) {
            EXPECT_EQ(read_file(out), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(out));
        }
        // No temporary file is ever left beside the output.
        if (fs::exists(out.parent_path())) {
            EXPECT_EQ(names_in(out.parent_path()), c.after ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
        }
    }
}

// Calls that must end on their own although the server keeps the connection open.
class HeldConnection : public Download {
protected:
    // Sends `raw`, then holds the connection open, sending nothing, for 30 s.
    static HttpServer::Route held(std::string raw) {
        return [raw](const HttpRequest&) {
            HttpReply r{{raw}};
            r.hold = std::chrono::seconds(30);
            return r;
        };
    }
    struct Case {
        const char* path;
        Json extra;
        std::optional<std::string> before, after;  // content at the output path (nullopt: no file)
        std::string error;                         // "" = success
    };
    // Answered well before the server would let go, with no temporary left.
    void expect_answer(const Case& c) {
        SCOPED_TRACE(std::string(c.path) + " " + c.extra.dump());
        fs::remove_all(dir.path() / "sub");
        if (c.before) write_file(out, *c.before);
        const auto start = std::chrono::steady_clock::now();
        const std::string got = route_text("http.download_file", params(c.path, c.extra));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        if (c.error.empty()) EXPECT_EQ(got, ok_text(out.string(), {out.string()}, "File downloaded successfully"));
        else EXPECT_EQ(got, error_text(c.error));
        if (c.after) EXPECT_EQ(read_file(out), *c.after);
        else EXPECT_FALSE(fs::exists(out));
        if (fs::exists(out.parent_path()))
            EXPECT_EQ(names_in(out.parent_path()), c.after ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
    }
};

// An error status is answered from its head: a body it announces and never
// sends is not waited for.
TEST_F(HeldConnection, AnErrorStatusIsAnsweredWhenItsHeadArrives) {
    server.route("/held-404", held("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n"));
    server.route("/held-500", held("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"));
    server.route("/continue-then-404", held("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n"));
    server.route("/to-held-404", [this](const HttpRequest&) {
        return HttpReply::with(302, "Found", "", {"Location: " + server.url("/held-404")});
    });
    server.route("/held-416", held("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3000\r\nContent-Length: 10\r\n\r\n"));
    const std::string partial = kBody.substr(0, 1000);
    const auto not_found = [&](const char* path) { return "404 Not Found. URL: " + server.url(path); };
    const Case cases[] = {
        {"/held-404", Json::object(), std::nullopt, std::nullopt, not_found("/held-404")},
        {"/held-404", {{"resume", true}}, partial, partial, not_found("/held-404")},
        {"/held-500", Json::object(), "old", "old", "500 Internal Server Error. URL: " + server.url("/held-500")},
        {"/continue-then-404", Json::object(), std::nullopt, std::nullopt, not_found("/continue-then-404")},
        {"/to-held-404", Json::object(), std::nullopt, std::nullopt, not_found("/to-held-404")},
        {"/held-416", {{"resume", true}}, kBody, kBody, ""},
    };
    for (const auto& c : cases) expect_answer(c);
}

TEST_F(HeldConnection, ATransferThatStopsFailsAndOneThatMovesGoesOn) {
    ShortStall stall;
    server.route("/stops", held("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + kBody.substr(0, 1000)));
    server.route("/silent", held(""));
    // 3 s of 1,200 bytes every 200 ms: above the limit at every moment, and
    // longer than the stall time.
    std::string steady;
    for (int i = 0; i < 15; ++i) steady += std::string(1200, static_cast<char>('a' + i));
    server.route("/steady", [steady](const HttpRequest&) {
        HttpReply r{{"HTTP/1.1 200 OK\r\nContent-Length: 18000\r\nConnection: close\r\n\r\n"}};
        for (int i = 0; i < 15; ++i) r.pieces.push_back(steady.substr(i * 1200, 1200));
        r.pause = std::chrono::milliseconds(200);
        return r;
    });
    const std::string stalled = "The transfer stalled: less than 1024 bytes a second arrived for 1 second (";
    const Case cases[] = {
        {"/stops", Json::object(), "old", "old", stalled + "1000 of 3000 bytes received)"},
        {"/stops", {{"resume", true}}, std::nullopt, kBody.substr(0, 1000), stalled + "1000 of 3000 bytes received)"},
        {"/silent", Json::object(), std::nullopt, std::nullopt, stalled + "0 bytes received)"},
        {"/steady", Json::object(), std::nullopt, steady, ""},
    };
    for (const auto& c : cases) expect_answer(c);
}

TEST_F(Download, OnlyHttpAndHttpsAndNoFileTouched) {
    write_file(out, "old");
    for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        const std::string got = route_text("http.download_file", {{"url", url}, {"output_file", out.string()}});
        EXPECT_TRUE(got.starts_with("error: URL scheme is not allowed: ")) << got;
        EXPECT_EQ(read_file(out), "old");
        EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"out.bin"});
    }
    const fs::path fresh = dir / "new" / "x";
    route_text("http.download_file", {{"url", "file:///etc/hostname"}, {"output_file", fresh.string()}, {"resume", true}});
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(Download, HeadersAreCheckedBeforeAnythingIsSent) {
    server.route("/h", [](const HttpRequest&) { return HttpReply::with(200, "OK", "x"); });
    const Json bad[] = {
        {{"X-Bad\r\nInjected", "v"}},
        {{"X-Ok", "a\r\nInjected: 1"}},
        {{"X-Ok", std::string("a\0b", 3)}},
        {{"X-Ok", "a\x7f"}},
        {{"Bad Name", "v"}},
        {{"", "v"}},
    };
    for (const auto& headers : bad) {
        SCOPED_TRACE(headers.dump());
        const auto before = server.requests().size();
        const std::string got = route_text("http.download_file", params("/h", {{"headers", headers}}));
        EXPECT_TRUE(got.starts_with("error: ")) << got;
        EXPECT_EQ(server.requests().size(), before);
        EXPECT_FALSE(fs::exists(out));
    }
    // A tab is allowed; a non-text value is sent empty; a non-object adds nothing.
    route_text("http.download_file", params("/h", {{"headers", {{"X-Tab", "a\tb"}, {"X-Num", 5}}}}));
    auto last = server.requests().back();
    EXPECT_EQ(last.headers["x-tab"], "a\tb");
    ASSERT_TRUE(last.headers.count("x-num"));
    EXPECT_EQ(last.headers["x-num"], "");
    route_text("http.download_file", params("/h", {{"headers", Json::array({"X-A: 1"})}}));
    EXPECT_EQ(server.requests().back().raw.find("X-A"), std::string::npos);
}

TEST_F(Download, ACallersRangeHeaderAndResumeAreRefused) {
    write_file(out, "part");
    for (const char* name : {"Range", "range", "RANGE"}) {
        SCOPED_TRACE(name);
        const auto before = server.requests().size();
        EXPECT_EQ(route_text("http.download_file", params("/file", {{"resume", true}, {"headers", {{name, "bytes=0-9"}}}})),
                  error_text("A Range header cannot be combined with resume"));
        EXPECT_EQ(server.requests().size(), before);
        EXPECT_EQ(read_file(out), "part");
    }
    // Without resume the caller's own Range is sent as given.
    route_text("http.download_file", params("/file", {{"headers", {{"Range", "bytes=10-"}}}}));
    EXPECT_EQ(range_sent(), "bytes=10-");
}

TEST_F(Download, CredentialsInTheUrlStayOutOfLogsAndErrors) {
    LogCapture logs;
    const std::string url = "http://user:pa55word@127.0.0.1:" + server.url("").substr(server.url("").rfind(':') + 1) +
                            "/missing?token=t0ken&sig=s1g#part";
    const std::string got = route_text("http.download_file", {{"url", url}, {"output_file", out.string()}});
    const std::string shown = "http://***@127.0.0.1:" + server.url("").substr(server.url("").rfind(':') + 1) +
                              "/missing?token=***&sig=***#***";
    EXPECT_EQ(got, error_text("404 Not Found. URL: " + shown));
    for (const char* secret : {"pa55word", "t0ken", "s1g", "user:"}) EXPECT_EQ(logs.count(secret), 0u) << secret << logs.dump();
    EXPECT_EQ(logs.count("Downloading file from " + shown), 1u) << logs.dump();
    // The route line masks the same address among the parameters.
    auto routed = project::app::actions::route("http.download_file", Json{{"url", url}, {"output_file", out.string()}}.dump());
    EXPECT_FALSE(routed);
    EXPECT_EQ(logs.count("action route: action: http.download_file, args: {\"output_file\":"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("\"url\":\"" + shown + "\""), 1u) << logs.dump();
    for (const char* secret : {"pa55word", "t0ken", "s1g"}) EXPECT_EQ(logs.count(secret), 0u) << secret << logs.dump();
}

// libcurl sends the user-info of these forms too: none of it reaches a log or a reply.
TEST_F(Download, CredentialsInEveryFormOfTheUrlAreMasked) {
    const std::string host = server.url("").substr(std::string("http://").size());
    struct Case {
        std::string url, shown;
    } cases[] = {
        {"http:/user:pa55word@" + host + "/missing", "http:/***@" + host + "/missing"},
        {"http:///user:pa55word@" + host + "/missing", "http:///***@" + host + "/missing"},
        {"http:user:pa55word@" + host + "/missing", "***@" + host + "/missing"},
        {"http://user:pa55@word@" + host + "/missing#t0ken", "http://***@" + host + "/missing#***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture logs;
        const auto before = server.requests().size();
        const std::string got = route_text("http.download_file", {{"url", c.url}, {"output_file", out.string()}});
        if (server.requests().size() > before) {
            EXPECT_EQ(got, error_text("404 Not Found. URL: " + c.shown));
        } else {
            EXPECT_TRUE(got.starts_with("error: ")) << got;  // refused by the client before sending
        }
        auto routed = project::app::actions::route("http.download_file", Json{{"url", c.url}, {"output_file", out.string()}}.dump());
        EXPECT_FALSE(routed);
        for (const char* secret : {"pa55", "word@", "t0ken"}) EXPECT_EQ(logs.count(secret), 0u) << secret << logs.dump();
        EXPECT_GE(logs.count("Downloading file from " + c.shown), 2u) << logs.dump();
    }
}

TEST_F(Download, ParameterErrors) {
    EXPECT_EQ(route_text("http.download_file", {{"output_file", out.string()}}), error_text("`url` is required"));
    EXPECT_EQ(route_text("http.download_file", {{"url", 5}, {"output_file", out.string()}}),
              error_text("`url` is required"));
    EXPECT_TRUE(route_text("http.download_file", {{"url", server.url("/file")}}).starts_with("error: "));
    // output_path is the alternative key.
    EXPECT_EQ(route_text("http.download_file", {{"url", server.url("/file")}, {"output_path", out.string()}}),
              ok_text(out.string(), {out.string()}, "File downloaded successfully"));
    // An unreachable server fails with the client's text and leaves nothing.
    const fs::path none = dir / "none";
    const std::string got = route_text("http.download_file", {{"url", "http://127.0.0.1:1/x"}, {"output_file", none.string()}});
    EXPECT_TRUE(got.starts_with("error: ")) << got;
    EXPECT_FALSE(fs::exists(none));
}

TEST_F(Download, LogLinesKeepHeaderValuesOut) {
    LogCapture logs;
    route_text("http.download_file", params("/file", {{"headers", {{"Authorization", "Bearer s3cret"}}}}));
    EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer s3cret");
    EXPECT_EQ(logs.count("s3cret"), 0u) << logs.dump();
    EXPECT_EQ(logs.count("Downloading file from " + server.url("/file")), 1u) << logs.dump();
}

TEST_F(Download, StatusLineIsLoggedWithItsReason) {
    LogCapture logs;
    route_text("http.download_file", params("/missing"));
    EXPECT_EQ(logs.count("Error downloading file: 404 Not Found. URL: " + server.url("/missing")), 1u) << logs.dump();
}

}  // namespace
