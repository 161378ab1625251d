/*
 * Stores entries in one vector, oldest first: append adds at the end and trims from the front past
 * capacity, while addCommand and setState reach an entry by id through find and change it in
 * place. The methods here, apart from find, assert the main thread before touching the vector.
 */
#include "model/ActivityLog.hpp"

#include "model/MainThread.hpp"

#include <algorithm>

namespace quibex {

ActivityLog::Entry::Entry(std::string entryTitle, std::optional<std::string> entryDetail,
                          std::vector<Caution> entryCautions, State entryState)
    : id(Uuid::random()), date(std::chrono::system_clock::now()), title(std::move(entryTitle)),
      detail(std::move(entryDetail)), cautions(std::move(entryCautions)), state(std::move(entryState)) {}

// A capacity of 0 is taken as 1, so the entry just appended is always kept.
ActivityLog::ActivityLog(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

const std::vector<ActivityLog::Entry>& ActivityLog::entries() const {
    MainThread::check("ActivityLog::entries");
    return m_entries;
}

bool ActivityLog::isWorking() const {
    MainThread::check("ActivityLog::isWorking");
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const Entry& entry) { return entry.state.kind == Entry::State::Kind::running; });
}

void ActivityLog::append(Entry entry) {
    MainThread::check("ActivityLog::append");
    m_entries.push_back(std::move(entry));
    m_changed.notify();
    // Trimming notifies a second time; with capacity 300, the 301st append notifies, then erases
    // the single oldest entry and notifies again.
    if (m_entries.size() > m_capacity) {
        m_entries.erase(m_entries.begin(),
                        m_entries.begin() + static_cast<std::ptrdiff_t>(m_entries.size() - m_capacity));
        m_changed.notify();
    }
}

// Linear search by id; the pointer stays valid only until the vector next grows or is erased from.
ActivityLog::Entry* ActivityLog::find(const Uuid& id) {
    auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.id == id; });
    return found == m_entries.end() ? nullptr : &*found;
}

void ActivityLog::addCommand(const std::string& command, const Uuid& id) {
    MainThread::check("ActivityLog::addCommand");
    if (Entry* entry = find(id)) {
        entry->commands.push_back(command);
        m_changed.notify();
    }
}

void ActivityLog::setState(Entry::State state, const Uuid& id) {
    MainThread::check("ActivityLog::setState");
    if (Entry* entry = find(id)) {
        entry->state = std::move(state);
        m_changed.notify();
    }
}

void ActivityLog::clear() {
    MainThread::check("ActivityLog::clear");
    // Running entries stay, so a later setState on their id still finds them.
    std::erase_if(m_entries,
                  [](const Entry& entry) { return entry.state.kind != Entry::State::Kind::running; });
    m_changed.notify();
}

} // namespace quibex
