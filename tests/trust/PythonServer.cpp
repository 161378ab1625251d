/*
 * Starts a script from the peers folder under python3 as a child process, blocks up to 30 seconds
 * until it prints a line beginning "listening " and reads its port from that line; lines() and
 * waitForLine() then search the child's later output by prefix.
 */
#include "PythonServer.hpp"

#include <stdexcept>

namespace quibex::testing {
namespace {

// -u keeps python3's output unbuffered, so each line reaches the parent as soon as the script
// prints it.
std::vector<std::string> command(const std::string& script, std::vector<std::string> arguments) {
    std::vector<std::string> words{"/usr/bin/env", "python3", "-u",
                                   std::string(QUIBEX_TRUST_PEERS_DIR) + "/" + script};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

} // namespace

PythonServer::PythonServer(const std::string& script, std::vector<std::string> arguments)
    : m_process(command(script, std::move(arguments))) {
    const auto listening = m_process.waitForLine(
        [](const std::string& line) { return line.starts_with("listening "); }, std::chrono::seconds(30));
    if (!listening)
        throw std::runtime_error(script + " did not start: " + m_process.errorText());
    // substr(10) drops the ten characters of "listening " and stoi reads the digits after them:
    // "listening 41873" gives port 41873, while text that is no number makes stoi throw.
    m_port = static_cast<std::uint16_t>(std::stoi(m_process.line(*listening).substr(10)));
}

std::vector<std::string> PythonServer::lines(const std::string& prefix) const {
    std::vector<std::string> found;
    bool started = false;
    for (const std::string& line : m_process.outputLines()) {
        if (!started) {
            started = line.starts_with("listening ");
            continue;
        }
        if (line.starts_with(prefix))
            found.push_back(line);
    }
    return found;
}

bool PythonServer::waitForLine(const std::string& prefix) const {
    return m_process
        .waitForLine([&](const std::string& line) { return line.starts_with(prefix); },
                     std::chrono::seconds(20))
        .has_value();
}

} // namespace quibex::testing
