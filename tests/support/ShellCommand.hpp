#pragma once
// Shell command lines for tests that drive real tools (openssl, certutil) the way a user would.

#include <string>

namespace quibex::testing {

// Runs a /bin/sh command line; its output with standard error, or std::runtime_error when it does not
// exit with 0 (within two minutes).
std::string runShell(const std::string& commandLine);

// A word in single quotes, safe to put into a command line whatever it holds.
std::string shellQuoted(const std::string& word);

} // namespace quibex::testing
