/*
 * Serves canned HTTP replies on a loopback port the kernel picks, so tests can drive the HTTP
 * client against known answers, slow bodies and held connections. One thread polls the listening
 * socket every 50 ms, so a stop is noticed within about that long. Each accepted connection is
 * read up to the blank line after its headers, parsed, logged, answered and closed before the next
 * is accepted. route() and requests() share the route table and request log with that thread under
 * one mutex, so routes may be added while it runs.
 */
#pragma once
// A loopback HTTP/1.1 server for tests: one thread, one connection at a time,
// "Connection: close". Each route answers from a function of the request.
#include <arpa/inet.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "thelib/net/http_client.h"

namespace testsupport {

// Every transfer's stall limit shortened to a second while the object lives.
class ShortStall {
public:
    // The variable is process-wide and removed on destruction, whatever value it held before.
    ShortStall() { ::setenv(project::thelib::http_client::kStallEnv, "1", 1); }
    ~ShortStall() { ::unsetenv(project::thelib::http_client::kStallEnv); }
    ShortStall(const ShortStall&) = delete;
    ShortStall& operator=(const ShortStall&) = delete;
};

struct HttpRequest {
    std::string method, path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string raw;
};

// What a route sends: raw bytes in pieces, with a pause before each piece.
// A held reply then keeps the connection open, sending nothing, for that
// long or until the client closes it or the server stops.
struct HttpReply {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds hold{0};

    static HttpReply with(int status, const std::string& reason, const std::string& body,
                          const std::vector<std::string>& extra_headers = {}) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
        for (const auto& h : extra_headers) head += h + "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        // Head and body go out as one piece, so a paused reply waits just once.
        return {{head + body}};
    }
};

class HttpServer {
public:
    using Route = std::function<HttpReply(const HttpRequest&)>;

    HttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        // serve() and a held connection both check the flag after each 50 ms poll, so join returns
        // soon after.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mu_);
        routes_[path] = std::move(r);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<HttpRequest> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            handle(c);
            ::close(c);
        }
    }
    void handle(int c) {
        std::string raw;
        char buf[4096];
        // Only the headers are awaited; any body the client sends is not read. A client silent for
        // 2 s or closing early is dropped unanswered and unlogged.
        while (raw.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            raw.append(buf, static_cast<std::size_t>(n));
        }
        HttpRequest req;
        req.raw = raw;
        const auto line_end = raw.find("\r\n");
        const std::string line = raw.substr(0, line_end);
        // For "GET /file HTTP/1.1", sp1 is 3 and sp2 is 9, so the path is the 5 characters from
        // offset 4, "/file".
        const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        req.method = line.substr(0, sp1);
        req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
        for (std::size_t pos = line_end + 2; pos < raw.size();) {
            const auto end = raw.find("\r\n", pos);
            if (end == std::string::npos || end == pos) break;
            const std::string h = raw.substr(pos, end - pos);
            const auto colon = h.find(':');
            std::string name = h.substr(0, colon);
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // A header without a colon keeps an empty value, leading spaces are stripped, and a
            // repeated name keeps its last value.
            std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            req.headers[name] = value;
            pos = end + 2;
        }
        Route r;
        {
            std::lock_guard lock(mu_);
            // Every parsed request is logged, even one with no route, which gets a 404.
            requests_.push_back(req);
            auto it = routes_.find(req.path);
            if (it != routes_.end()) r = it->second;
        }
        const HttpReply reply = r ? r(req) : HttpReply::with(404, "Not Found", "no route");
        for (const auto& piece : reply.pieces) {
            // The pause comes before each piece, the first one included.
            if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
            if (::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
        }
        const auto held_until = std::chrono::steady_clock::now() + reply.hold;
        // Holds until the time is up, the server stops, or the client closes: a readable socket
        // whose recv yields nothing ends it.
        for (pollfd p{c, POLLIN, 0}; !stop_ && std::chrono::steady_clock::now() < held_until;) {
            const int ready = ::poll(&p, 1, 50);
            if (ready < 0 || (ready > 0 && ::recv(c, buf, sizeof buf, 0) <= 0)) return;
        }
        ::shutdown(c, SHUT_WR);
        // Let the client read everything before the socket closes.
        for (pollfd p{c, POLLIN, 0}; ::poll(&p, 1, 2000) > 0 && ::recv(c, buf, sizeof buf, 0) > 0;) {
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, Route> routes_;
    std::vector<HttpRequest> requests_;
};

// The usual file route: Range "bytes=N-" answers 206 from N, 416 past the end.
inline HttpServer::Route ranged_file(std::string body) {
    return [body](const HttpRequest& req) {
        auto it = req.headers.find("range");
        if (it == req.headers.end()) return HttpReply::with(200, "OK", body);
        // "bytes=" is six characters, so the start offset follows it; any end of range given is
        // ignored.
        const std::size_t from = std::stoul(it->second.substr(6));
        if (from >= body.size() && !body.empty())
            return HttpReply::with(416, "Range Not Satisfiable", "", {"Content-Range: bytes */" + std::to_string(body.size())});
        return HttpReply::with(206, "Partial Content", body.substr(from),
                               {"Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                "/" + std::to_string(body.size())});
    };
}

}  // namespace testsupport
