/*
 * Runs a blocking loop: each datagram read from `socket` goes through dnsAnswer, and any answer
 * goes back to the address that sent it.
 */
#include "DnsResponder.hpp"

#include "DnsAnswer.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace quibex::capture {

void answerQueries(int socket, SyntheticNames& names) {
    std::uint8_t query[4096];
    while (true) {
        sockaddr_storage asker{};
        socklen_t askerLength = sizeof(asker);
        const ssize_t received =
            ::recvfrom(socket, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&asker), &askerLength);
        if (received < 0) {
            // On UDP, a refused earlier reply can show up as ECONNREFUSED on a later read, so it
            // doesn't end the loop; any other error does.
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            return;
        }
        const auto answer = dnsAnswer(std::span(query, static_cast<std::size_t>(received)), names);
        if (answer)
            ::sendto(socket, answer->data(), answer->size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&asker), askerLength);
    }
}

} // namespace quibex::capture
