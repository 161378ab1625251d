/*
 * Relays bytes both ways between two sockets on the calling thread. `poll` waits on whichever
 * directions are still open, and each readable side is read into one shared 64 KiB buffer and
 * written out whole before the next read. The end of one side's stream becomes a write-side
 * shutdown of its peer, while any read error or failed write ends both directions at once.
 */
#include "ByteRelay.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quibex::capture {

namespace {

// Loops because `send` may take only part of the buffer. EINTR retries, while an error or a
// zero-byte send gives false; MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a
// SIGPIPE.
bool sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

void relayBytes(FileDescriptor first, FileDescriptor second, std::string forFirst) {
    // When the early bytes can't be delivered, nothing is relayed at all.
    if (!forFirst.empty() && !sendAll(first.get(), forFirst.data(), forFirst.size()))
        return;
    // open[0]: first → second still flows; open[1]: second → first.
    bool open[2] = {true, true};
    const int from[2] = {first.get(), second.get()};
    const int to[2] = {second.get(), first.get()};
    char buffer[65536];
    while (open[0] || open[1]) {
        // A descriptor of -1 makes `poll` skip that entry, so a direction that has ended is no
        // longer watched while the other one drains.
        pollfd watched[2] = {{open[0] ? from[0] : -1, POLLIN, 0}, {open[1] ? from[1] : -1, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int way = 0; way < 2; ++way) {
            // POLLHUP and POLLERR count too, so a closed or failed source still gets a `recv`,
            // which then reports 0 or an error.
            if (!open[way] || !(watched[way].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t received = ::recv(from[way], buffer, sizeof(buffer), 0);
            if (received < 0 && errno == EINTR)
                continue;
            if (received > 0 && sendAll(to[way], buffer, static_cast<std::size_t>(received)))
                continue;
            if (received < 0 || received > 0)
                return; // a reset or a write that failed: both ways end, the sockets close
            // Only `received == 0` reaches here: that source has ended, so the end is passed on as
            // a half close and this direction stops; the loop ends once both have.
            open[way] = false;
            ::shutdown(to[way], SHUT_WR);
        }
    }
}

} // namespace quibex::capture
