/*
 * Sets up the namespaces and the loopback routing for the capture from within the calling process.
 * enterCaptureNamespaces unshares the user, network and mount namespaces in one call, maps the
 * caller's uid and gid to themselves and makes mounts slaves of the host's.
 * routeEverythingToLoopback then uses the capabilities that brings to raise loopback and add, over
 * rtnetlink, a local route through it for every IPv4 and IPv6 address. Each failing step throws
 * CaptureRefused carrying the same hint about enabling unprivileged user namespaces.
 */
#include "CaptureNamespace.hpp"

#include "CaptureRefused.hpp"
#include "system/host/FileDescriptor.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quibex::capture {

namespace {

const std::string enableNamespaces =
    "enable unprivileged user namespaces (sysctl user.max_user_namespaces above 0, "
    "kernel.unprivileged_userns_clone=1 where it exists, kernel.apparmor_restrict_unprivileged_userns=0 on "
    "Ubuntu)";

// Throws unless the whole content goes in with one `write`.
void writeProcFile(const char* path, const std::string& content) {
    const FileDescriptor file(::open(path, O_WRONLY | O_CLOEXEC));
    if (!file || ::write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        throw CaptureRefused(std::string("couldn't write ") + path + " (" + std::strerror(errno) + "); " +
                             enableNamespaces);
}

// One rtnetlink request, answered with an acknowledgement; the error it reports, or 0.
int routeRequest(int family) {
    const FileDescriptor link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!link)
        return errno;
    // The rtmsg is followed by room for attributes; 64 bytes hold the single RTA_OIF with space to
    // spare.
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    // At first the length covers only the header and rtmsg; it grows once the attribute is placed
    // right after its aligned end.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_NEWROUTE;
    // NLM_F_ACK makes the kernel answer even on success, with an NLMSG_ERROR whose error is 0;
    // NLM_F_EXCL makes an existing identical route an error.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(family);
    request.route.rtm_dst_len = 0; // every address
    // RTN_LOCAL with prefix length 0 in the local table makes every destination count as this
    // host's own, so any connection stays on loopback, where the firewall's redirect catches it.
    request.route.rtm_table = RT_TABLE_LOCAL;
    request.route.rtm_protocol = RTPROT_BOOT;
    request.route.rtm_scope = RT_SCOPE_HOST;
    request.route.rtm_type = RTN_LOCAL;
    auto* attribute =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_OIF;
    attribute->rta_len = RTA_LENGTH(sizeof(int));
    const int loopback = static_cast<int>(::if_nametoindex("lo"));
    std::memcpy(RTA_DATA(attribute), &loopback, sizeof(loopback));
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0)
        return errno;
    alignas(nlmsghdr) char answer[512];
    const ssize_t length = ::recv(link.get(), answer, sizeof(answer), 0);
    // A reply too short to hold an nlmsgerr is reported as a protocol error.
    if (length < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))))
        return EPROTO;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (header->nlmsg_type != NLMSG_ERROR)
        return EPROTO;
    // The acknowledgement carries a negative errno; negating it gives the positive code the
    // callers test, with 0 meaning success.
    return -reinterpret_cast<const nlmsgerr*>(answer + NLMSG_ALIGN(sizeof(nlmsghdr)))->error;
}

} // namespace

void enterCaptureNamespaces() {
    // Read before `unshare`: until uid_map and gid_map are written, the ids seen inside the new
    // user namespace are unmapped.
    const uid_t user = ::getuid();
    const gid_t group = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
        throw CaptureRefused(std::string("this computer doesn't let a user make a namespace of their own (") +
                             std::strerror(errno) + "); " + enableNamespaces);
    // `setgroups` has to be denied before an unprivileged process may write gid_map.
    writeProcFile("/proc/self/setgroups", "deny");
    // The line is "inside outside count": for uid 1000 it is "1000 1000 1", so only that one id is
    // mapped, onto itself.
    writeProcFile("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1");
    writeProcFile("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1");
    // Mounts made in here stay in here; the computer's own (a disk plugged in) still reach the program.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        throw CaptureRefused(std::string("couldn't make the capture's own mounts (") + std::strerror(errno) +
                             "); " + enableNamespaces);
}

bool routeEverythingToLoopback() {
    const FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (!control || ::ioctl(control.get(), SIOCSIFFLAGS, &loopback) != 0)
        throw CaptureRefused(std::string("couldn't bring up the capture's loopback (") +
                             std::strerror(errno) + "); " + enableNamespaces);
    if (const int error = routeRequest(AF_INET); error != 0)
        throw CaptureRefused(std::string("couldn't route the capture's addresses (") + std::strerror(error) +
                             "); " + enableNamespaces);
    const int error = routeRequest(AF_INET6);
    // A kernel without IPv6 rejects the family itself; that means no IPv6 rather than a failure.
    if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT)
        return false;
    if (error != 0)
        throw CaptureRefused(std::string("couldn't route the capture's IPv6 addresses (") +
                             std::strerror(error) + "); " + enableNamespaces);
    return true;
}

} // namespace quibex::capture
