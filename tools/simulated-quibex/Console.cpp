/*
 * Serialises output under one mutex; error flushes standard output first so earlier lines appear
 * before the error.
 */
#include "Console.hpp"

namespace quibex {

void Console::line(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_out << text << '\n' << std::flush;
}

void Console::error(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_out << std::flush;
    m_err << text << '\n' << std::flush;
}

} // namespace quibex
