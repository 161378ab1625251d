/*
 * Sends and receives one message at a time, with up to `mostDescriptors` descriptors attached as
 * SCM_RIGHTS control data. Both sides size the control buffer for that maximum. The receiver keeps
 * every descriptor found in SCM_RIGHTS headers as a FileDescriptor, together with the message
 * text.
 */
#include "DescriptorPassing.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace quibex::capture {

namespace {

constexpr std::size_t mostDescriptors = 8;

} // namespace

bool sendWithDescriptors(int socket, const std::string& text, const std::vector<int>& descriptors) {
    // An empty text becomes one zero byte, so the descriptors always travel with at least one byte
    // of data; the receiver then sees a one-byte text.
    std::string payload = text.empty() ? std::string(1, '\0') : text;
    iovec part{payload.data(), payload.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * mostDescriptors)]{};
    // With no descriptors, or more than `mostDescriptors`, no control data is attached and only
    // the text is sent.
    if (!descriptors.empty() && descriptors.size() <= mostDescriptors) {
        message.msg_control = control;
        // Sized for the actual count, not the buffer's maximum.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    ssize_t sent;
    do
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // Success means the whole payload went out in one `sendmsg`.
    return sent == static_cast<ssize_t>(payload.size());
}

PassedMessage receiveWithDescriptors(int socket) {
    char buffer[4096];
    iovec part{buffer, sizeof(buffer)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * mostDescriptors)]{};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received;
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec, so they aren't inherited across
    // an exec.
    do
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    PassedMessage result;
    // A closed peer (0) and an error both give an empty message with no descriptors.
    if (received <= 0)
        return result;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The count comes from the data length after the header: two ints give CMSG_LEN(8) -
        // CMSG_LEN(0) = 8 bytes, which makes 2.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < count; ++index) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
            result.descriptors.emplace_back(descriptor);
        }
    }
    result.text.assign(buffer, static_cast<std::size_t>(received));
    return result;
}

} // namespace quibex::capture
