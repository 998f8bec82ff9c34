// A loopback file server for the download benchmark: every request gets the
// whole file with sendfile, one connection at a time. Prints its port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Takes exactly one argument, the path of the file to serve; any other count exits with 2.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int file = ::open(argv[1], O_RDONLY);
    struct stat st {};
    ::fstat(file, &st);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves port 0, so bind takes any free port, which getsockname then reads
    // back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(s, 4);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    // Flushed at once so a process reading this output over a pipe gets the port before accept
    // blocks.
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    // Serves at most 100 connections and then exits with 0; a failed accept ends the loop early.
    for (int served = 0; served < 100; ++served) {
        const int c = ::accept(s, nullptr, nullptr);
        if (c < 0) break;
        char buf[8192];
        std::string req;
        // Reads only until the blank line that ends the headers, or until the peer closes or
        // fails; the request itself is not looked at.
        while (req.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<std::size_t>(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                                 "\r\nConnection: close\r\n\r\n";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        // sendfile moves off forward itself, so the loop resends the rest after a partial write
        // and stops on 0 or an error.
        off_t off = 0;
        while (off < st.st_size)
            if (::sendfile(c, file, &off, static_cast<std::size_t>(st.st_size - off)) <= 0) break;
        ::close(c);
    }
    return 0;
}
