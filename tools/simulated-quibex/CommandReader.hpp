#pragma once

#include <QuibxInterceptorKit/AsyncQueue.hpp>
#include <istream>
#include <memory>
#include <string>

namespace quibex {

// Reads the terminal's lines on a plain thread of its own and hands them to the app's coroutines
// through a queue; the queue finishes at the end of the input. The thread is detached: a blocking
// read cannot be interrupted, and the thread touches nothing but the shared queue and `in`, which
// must outlive the process's main function (std::cin does).
class CommandReader {
public:
    explicit CommandReader(std::istream& in);

    const std::shared_ptr<AsyncQueue<std::string>>& lines() const { return m_lines; }

private:
    std::shared_ptr<AsyncQueue<std::string>> m_lines;
};

} // namespace quibex
