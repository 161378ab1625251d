#pragma once
// The bounded record of everything the helper does, oldest first. Main thread only (asserted).
// Every change notifies subscribers once it is made; an id that matches no entry changes nothing and
// notifies nobody; clear() always notifies.

#include "model/ActionCautions.hpp"
#include "model/Observable.hpp"
#include "model/Uuid.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quibex {

class ActivityLog {
public:
    struct Entry {
        struct State {
            enum class Kind { failed, note, running, done };
            Kind kind = Kind::note;
            std::string message; // only for failed

            static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
            static State note() { return {Kind::note, {}}; }
            static State running() { return {Kind::running, {}}; }
            static State done() { return {Kind::done, {}}; }
            bool operator==(const State&) const = default;
        };

        Entry(std::string title, std::optional<std::string> detail, std::vector<Caution> cautions,
              State state);

        Uuid id;
        std::chrono::system_clock::time_point date;
        std::string title;
        std::optional<std::string> detail;
        std::vector<Caution> cautions;
        std::vector<std::string> commands;
        State state;

        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t defaultCapacity = 300;

    explicit ActivityLog(std::size_t capacity = defaultCapacity);

    const std::vector<Entry>& entries() const;
    std::size_t capacity() const { return m_capacity; }
    bool isWorking() const;

    void append(Entry entry);
    void addCommand(const std::string& command, const Uuid& id);
    void setState(Entry::State state, const Uuid& id);
    // Removes every entry that is not running, in one change.
    void clear();

    [[nodiscard]] Subscription subscribe(std::function<void()> callback) {
        return m_changed.subscribe(std::move(callback));
    }

private:
    Entry* find(const Uuid& id);

    std::size_t m_capacity;
    std::vector<Entry> m_entries;
    Signal m_changed;
};

} // namespace quibex
