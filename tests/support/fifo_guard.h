#pragma once
// Calls that must not block on a FIFO. The call runs on its own thread; when it
// has not returned in time the test fails, and the FIFOs are opened for
// writing and closed again, which lets a reader blocked on one see its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

inline void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

template <class Call>
auto without_blocking(Call call, const std::vector<std::string>& fifos) {
    auto running = std::async(std::launch::async, std::move(call));
    if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call blocked on a FIFO";
        for (int round = 0; round < 50 && running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
             ++round)
            for (const auto& f : fifos) {
                const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
    }
    return running.get();
}

}  // namespace testsupport
