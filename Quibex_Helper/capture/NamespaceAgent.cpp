/*
 * Hands TCP sockets made in the capture's network namespace out over a control socket.
 * serveInsideSockets runs inside and answers each one-byte family request with a marked socket, or
 * with "none", until the program exits. InsideSockets::make, outside, sends that byte and waits
 * for the reply.
 */
#include "NamespaceAgent.hpp"

#include "CaptureFirewall.hpp"
#include "DescriptorPassing.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quibex::capture {

int serveInsideSockets(int control, pid_t program) {
    const FileDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, program, 0)));
    bool controlOpen = true;
    while (true) {
        // poll ignores an entry of -1, which covers both a missing pidfd and a control socket that
        // has closed.
        pollfd watched[2] = {{ended.get(), POLLIN, 0}, {controlOpen ? control : -1, POLLIN, 0}};
        // Without pidfds (before Linux 5.3) the program's end is looked for a few times a second.
        if (::poll(watched, 2, ended ? -1 : 100) < 0 && errno != EINTR)
            break;
        int status = 0;
        // Each wake-up checks, without blocking, whether the program has ended.
        if (::waitpid(program, &status, WNOHANG) == program)
            return status;
        if (!controlOpen || !(watched[1].revents & (POLLIN | POLLHUP)))
            continue;
        char family = 0;
        const ssize_t received = ::recv(control, &family, 1, 0);
        if (received <= 0) {
            // A closed control socket (0) or an error other than EINTR stops the requests, but the
            // agent still waits for the program.
            controlOpen = received < 0 && errno == EINTR;
            continue;
        }
        const FileDescriptor made(::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const unsigned mark = insideMark;
        if (made)
            ::setsockopt(made.get(), SOL_SOCKET, SO_MARK, &mark, sizeof(mark));
        std::vector<int> descriptors;
        if (made)
            descriptors.push_back(made.get());
        sendWithDescriptors(control, made ? "socket" : "none", descriptors);
    }
    int status = 0;
    ::waitpid(program, &status, 0);
    return status;
}

FileDescriptor InsideSockets::make(int family) {
    // The lock keeps each request together with its reply when several threads share the one
    // control socket.
    const std::lock_guard lock(m_mutex);
    const char request = family == AF_INET6 ? 6 : 4;
    if (::send(m_control, &request, 1, MSG_NOSIGNAL) != 1)
        return FileDescriptor();
    auto answer = receiveWithDescriptors(m_control);
    if (answer.descriptors.empty())
        return FileDescriptor();
    return std::move(answer.descriptors.front());
}

} // namespace quibex::capture
