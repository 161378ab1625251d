// The firewall refused: made outside a namespace of its own, by a process without CAP_NET_ADMIN (in a
// child that gives up root first, so the machine's own firewall is never touched), it fails with the
// one line the user reads.

#include "CaptureFirewall.hpp"

#include "CaptureRefused.hpp"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quibex::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CaptureFirewall, WithoutTheRightToChangeItSaysWhatToEnable) {
    int ends[2];
    int errorEnds[2];
    ASSERT_EQ(0, ::pipe(ends));
    ASSERT_EQ(0, ::pipe(errorEnds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        ::close(errorEnds[0]);
        ::dup2(errorEnds[1], STDERR_FILENO);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        std::string said = "no refusal";
        try {
            redirectEverythingTo(40000);
        } catch (const CaptureRefused& refusal) {
            said = refusal.what();
        }
        (void)!::write(ends[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    ::close(errorEnds[1]);
    auto readAll = [](int descriptor) {
        std::string text;
        char buffer[512];
        for (ssize_t length; (length = ::read(descriptor, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, static_cast<std::size_t>(length));
        ::close(descriptor);
        return text;
    };
    const std::string said = readAll(ends[0]);
    const std::string written = readAll(errorEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_THAT(said, StartsWith("the capture's firewall couldn't be set up ("));
    EXPECT_THAT(said, HasSubstr("enable nftables with NAT and redirect in the kernel"));
    EXPECT_EQ(std::string::npos, said.find('\n')) << said;
    EXPECT_EQ("", written) << "nothing but the line the capture prints";
}

} // namespace
} // namespace quibex::capture
