/*
 * Pumps each line of in into the shared queue from a detached thread, finishing the queue when
 * reading stops.
 */
#include "CommandReader.hpp"

#include <thread>

namespace quibex {

CommandReader::CommandReader(std::istream& in) : m_lines(std::make_shared<AsyncQueue<std::string>>()) {
    std::thread([lines = m_lines, &in] {
        for (std::string line; std::getline(in, line);) {
            lines->push(std::move(line));
        }
        lines->finish();
    }).detach();
}

} // namespace quibex
