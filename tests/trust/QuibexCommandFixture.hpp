#pragma once
// What tests of the quibex command share: a temporary HOME whose helper folder holds Quibex's root, a
// recording proxy named by QUIBEX_PROXY, a site that only that root makes valid, and a plain one.

#include "PythonServer.hpp"
#include "support/ChildProcess.hpp"
#include "support/TemporaryHome.hpp"
#include "support/TestAuthority.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace quibex::testing {

// What `count` reports once it reaches `expected`, or after a bounded wait: a server's lines are read
// on another thread and may trail the program that caused them.
std::size_t eventually(const std::function<std::size_t()>& count, std::size_t expected);

// Whether this machine has the IPv6 loopback address to listen on.
bool hasIpv6Loopback();

// The program's absolute path when the search path has it.
std::optional<std::string> program(const std::string& name);

class QuibexCommandTest : public ::testing::Test {
protected:
    QuibexCommandTest();

    std::filesystem::path helperFolder() const { return home.path() / ".local" / "share" / "Quibex Helper"; }
    std::string secureUrl(const std::string& path) const;
    std::string plainUrl(const std::string& path) const;

    // `quibex [options…] -- words…` from the bundle, run to its end in the temporary HOME.
    ProgramResult quibex(std::vector<std::string> words, const std::vector<std::string>& options = {}) const;

    TemporaryHome home;
    TestAuthority quibexRoot{home.path() / "certificates", "quibex", "Quibex Root CA"};
    TestAuthority otherRoot{home.path() / "certificates", "other", "Another Root CA"};
    TestAuthority::Site site = quibexRoot.issueSite("site");
    PythonServer secureSite{"tls_site.py", {site.chain.string(), site.key.string()}};
    PythonServer plainSite{"tls_site.py"};
    PythonServer proxy{"recording_proxy.py"};
};

} // namespace quibex::testing
