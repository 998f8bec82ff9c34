// Reads of a whole descriptor, bounded or not.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "thelib/base/fd_read.h"
#include "thelib/base/unique_fd.h"
#include "test_env.h"

namespace fd_read = project::thelib::fd_read;
using project::thelib::UniqueFd;

namespace {

UniqueFd open_with(const std::string& path, const std::string& bytes) {
    testsupport::write_file(path, bytes);
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

// A bounded read answers at most one byte past the limit, so a caller tells a
// longer file by the size alone; the unbounded one answers everything.
TEST(FdRead, BoundedReadsStopOneBytePastTheLimit) {
    testsupport::TempDir dir;
    struct Case {
        std::size_t size, limit, expected;
    } cases[] = {
        {0, 10, 0},                      // empty
        {5, 10, 5},                      // shorter
        {10, 10, 10},                    // exactly the limit
        {11, 10, 11},                    // one past: told apart
        {300000, 100000, 100001},        // many buffers past
        {200000, 200000, 200000},        // the limit across buffers
        {0, 0, 0},
        {1, 0, 1},
    };
    for (const auto& c : cases) {
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 31);
        const auto path = (dir.path() / "f").string();
        UniqueFd fd = open_with(path, bytes);
        ASSERT_TRUE(fd);
        auto got = fd_read::read_all(fd.get(), c.limit);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->size(), c.expected) << c.size << " bytes, limit " << c.limit;
        EXPECT_EQ(*got, bytes.substr(0, c.expected));
        UniqueFd again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(*fd_read::read_all(again.get()), bytes);
    }
}

// A pipe reports no size: the bound still holds, and short reads do not end it early.
TEST(FdRead, PipeIsReadToItsEndOrTheBound) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    std::thread writer([&] {
        const std::string piece(1000, 'p');
        for (int i = 0; i < 300; ++i) EXPECT_EQ(::write(w.get(), piece.data(), piece.size()), 1000);
        (void)w.close();
    });
    auto got = fd_read::read_all(r.get(), 250000);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), 250001u);
    auto rest = fd_read::read_all(r.get());
    writer.join();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), 300000u - 250001u);
}

// Callers that show the system's code take it from errno after a failure.
TEST(FdRead, FailureKeepsTheSystemsTextAndErrno) {
    testsupport::TempDir dir;
    const auto path = (dir.path() / "w").string();
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    errno = 0;
    auto got = fd_read::read_all(fd.get(), 10);
    ASSERT_FALSE(got);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(got.error(), "Bad file descriptor (os error 9)");
}
