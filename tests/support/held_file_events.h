#pragma once
// Changes to a file at the moment the code under test opens or reads it.
// fanotify's permission events hold each open (FAN_OPEN_PERM) or read
// (FAN_ACCESS_PERM) of the watched files until `before` has run, so a test
// can grow or rewrite a file exactly between two steps of a reader. Needs
// CAP_SYS_ADMIN: watch() answers null without it.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

class HeldFileEvents {
public:
    struct Event {
        std::string path;     // of the file the event is about
        int nth = 0;          // its count among the events for that path (1, 2, ...)
        bool at_end = false;  // a reader's offset in the file is at its end: this read finds the end
    };
    // A path that is a directory watches the files directly in it. `before`
    // changes a file through a descriptor opened before the watch began, or
    // through an open the mask does not hold: an open of the test's own that
    // waits for the test never ends.
    using Before = std::function<void(const Event&)>;
    static std::unique_ptr<HeldFileEvents> watch(const std::string& path, std::uint64_t mask, Before before) {
        std::unique_ptr<HeldFileEvents> h(new HeldFileEvents);
        h->before_ = std::move(before);
        h->group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        if (h->group_ < 0 || ::pipe2(h->stop_, O_CLOEXEC) != 0) return nullptr;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return nullptr;
        if (S_ISDIR(st.st_mode)) mask |= FAN_EVENT_ON_CHILD;
        if (::fanotify_mark(h->group_, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) return nullptr;
        h->thread_ = std::thread([p = h.get()] { p->answer(); });
        return h;
    }
    ~HeldFileEvents() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {group_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);  // a group that goes allows whatever it still holds
    }

private:
    HeldFileEvents() = default;
    void answer() {
        pollfd fds[2] = {{group_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        alignas(fanotify_event_metadata) char buf[4096];
        std::map<std::string, int> counts;
        while (::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN)) {
            ssize_t len = ::read(group_, buf, sizeof buf);
            if (len <= 0) return;
            for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(e, len); e = FAN_EVENT_NEXT(e, len)) {
                if (e->fd < 0) continue;
                Event event;
                event.path = link_target("/proc/self/fd/" + std::to_string(e->fd));
                event.nth = ++counts[event.path];
                event.at_end = reader_at_end(e->pid, e->fd, event.path);
                before_(event);
                const fanotify_response allow{e->fd, FAN_ALLOW};
                (void)!::write(group_, &allow, sizeof allow);
                ::close(e->fd);
            }
        }
    }
    static std::string link_target(const std::string& link) {
        char target[4096];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    }
    // Whether a descriptor of the process, other than the event's own, is open
    // on the file at an offset at or past its size.
    static bool reader_at_end(pid_t pid, int event_fd, const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
            const std::string name = fd.path().filename().string();
            if ((pid == ::getpid() && name == std::to_string(event_fd)) || link_target(fd.path().string()) != path) continue;
            std::ifstream info(proc + "/fdinfo/" + name);
            std::string key;
            long long pos = -1;
            if (info >> key >> pos && key == "pos:" && pos >= st.st_size) return true;
        }
        return false;
    }
    Before before_;
    int group_ = -1, stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace testsupport
