/*
 * Checks readAptPolicy against a table of apt-cache policy outputs, each paired with the Installed
 * and Candidate values expected for quibex-helper, where an empty AptPolicy stands for no block of
 * exactly that name.
 */
#include "system/host/session/AptPolicy.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(AptPolicy, ReadsTheFieldsOfThePackagesOwnBlockOnly) {
    struct Case {
        const char* name;
        const char* output;
        AptPolicy expected;
    };
    // Tabs, a trailing space and a carriage return around a value are expected to be trimmed, and
    // an empty Candidate reads as an empty string.
    const Case cases[] = {
        {"its block",
         "quibex-helper:\n  Installed: 1.0.0\n  Candidate: 1.2.0\n  Version table:\n     1.2.0 500\n",
         {"1.0.0", "1.2.0"}},
        {"not installed", "quibex-helper:\n  Installed: (none)\n  Candidate: 1.2.0\n", {"(none)", "1.2.0"}},
        // The block of another package, or of an architecture-qualified name, never stands in for ours.
        {"another package first",
         "quibex-helper-extras:\n  Installed: 9.0\n  Candidate: 9.1\nquibex-helper:amd64:\n  Installed: "
         "1.0.0\n"
         "  Candidate: 1.1.0\n",
         {"1.0.0", "1.1.0"}},
        {"only the first of its blocks",
         "quibex-helper:\n  Installed: 1.0.0\n  Candidate: 1.0.0\nquibex-helper:i386:\n  Installed: 7\n",
         {"1.0.0", "1.0.0"}},
        {"no block", "", {}},
        {"fields outside a block", "Installed: 1.0.0\nCandidate: 2.0\n", {}},
        {"trailing blanks", "quibex-helper:\n\tInstalled: 1.0.0 \r\n  Candidate:\n", {"1.0.0", ""}},
    };
    // The case's name is streamed into the failure message, so a mismatch says which output was
    // misread.
    for (const Case& each : cases)
        EXPECT_EQ(readAptPolicy("quibex-helper", each.output), each.expected) << each.name;
}

} // namespace
} // namespace quibex
