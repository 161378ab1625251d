// The floor of the comparison: a plain TCP echo that returns whatever bytes it reads, one blocking
// read and one blocking write at a time, with no WebSocket and no JSON.
//
//   echo-raw     prints {"port":P}; serves one connection after the other; exits when standard
//                input closes.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

int main() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("echo-raw");
        return 1;
    }
    std::printf("{\"port\":%u}\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fflush(stdout);
    std::thread([] {
        char ignored[256];
        while (::read(0, ignored, sizeof ignored) > 0) {
        }
        std::_Exit(0);
    }).detach();
    static char buffer[64 * 1024];
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            ssize_t written = 0;
            while (written < n) {
                const ssize_t w =
                    ::send(fd, buffer + written, static_cast<std::size_t>(n - written), MSG_NOSIGNAL);
                if (w <= 0) {
                    break;
                }
                written += w;
            }
            if (written < n) {
                break;
            }
        }
        ::close(fd);
    }
}
