/*
 * Runs the Python peer script under /usr/bin/python3 and reads its line protocol from the child's
 * output: a "listening PORT" line at start, then "open N", "closed N" and "message N JSON" lines.
 * Each query walks m_process.outputLines() afresh instead of consuming lines, so repeated lookups
 * see the same messages.
 */
#include "harness/PythonPeer.hpp"

#include <stdexcept>

namespace quibex::testing {
namespace {

std::vector<std::string> peerCommand(std::vector<std::string> extra) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(QUIBEX_TEST_SOURCE_DIR) + "/tests/e2e/peers/quibex_peer.py"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

bool startsWith(const std::string& line, const std::string& prefix) {
    return line.rfind(prefix, 0) == 0;
}

} // namespace

PythonPeer::PythonPeer(std::vector<std::string> extraArguments)
    : m_process(peerCommand(std::move(extraArguments))) {
    // After 20 s without that line the constructor throws, with the peer's error output in the
    // message.
    auto index = m_process.waitForLine([](const std::string& line) { return startsWith(line, "listening "); },
                                       std::chrono::seconds(20));
    if (!index)
        throw std::runtime_error("the Python peer did not start: " + m_process.errorText());
    // "listening " is 10 characters, so "listening 8123" yields 8123; a non-number there makes
    // stoi throw.
    m_port = static_cast<std::uint16_t>(std::stoi(m_process.line(*index).substr(10)));
}

std::vector<PythonPeer::Received> PythonPeer::messages(const std::string& type) const {
    std::vector<Received> list;
    for (const auto& line : m_process.outputLines()) {
        if (!startsWith(line, "message "))
            continue;
        // After the 8-character "message " prefix comes the connection number up to the next
        // space. "message 2 {...}" gives connection 2 and parses the rest, and text that is not a
        // JSON object is skipped.
        auto space = line.find(' ', 8);
        int connection = std::stoi(line.substr(8, space - 8));
        auto message = nlohmann::json::parse(line.substr(space + 1), nullptr, false);
        if (message.is_object() && message.value("type", "") == type)
            list.push_back({connection, message});
    }
    return list;
}

std::optional<PythonPeer::Received> PythonPeer::firstMessage(const std::string& type, int connection) const {
    for (auto& received : messages(type))
        if (received.connection == connection)
            return received;
    return std::nullopt;
}

bool PythonPeer::opened(int connection) const {
    const std::string expected = "open " + std::to_string(connection);
    return m_process.findLine([&](const std::string& line) { return line == expected; }).has_value();
}

bool PythonPeer::closed(int connection) const {
    const std::string expected = "closed " + std::to_string(connection);
    return m_process.findLine([&](const std::string& line) { return line == expected; }).has_value();
}

int PythonPeer::connectionCount() const {
    int count = 0;
    // Counts every open line, closed or not, so this is connections ever opened.
    for (const auto& line : m_process.outputLines())
        count += startsWith(line, "open ") ? 1 : 0;
    return count;
}

} // namespace quibex::testing
