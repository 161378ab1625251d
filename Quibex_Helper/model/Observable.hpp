#pragma once
// Observation for the model's fields: each field notifies its subscribers after an assignment that
// changes it; an equal value is stored silently. Main thread only, like everything it observes.
// Subscriptions are RAII tokens; a subscription may outlive the field it watches.

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quibex {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// A list of callbacks. A callback added or removed while notifying takes effect from the next notify.
class Signal {
public:
    Signal() : m_slots(std::make_shared<Slots>()) {}

    [[nodiscard]] Subscription subscribe(std::function<void()> callback) {
        std::uint64_t id = m_slots->nextId++;
        m_slots->callbacks.emplace(id, std::make_shared<std::function<void()>>(std::move(callback)));
        std::weak_ptr<Slots> weak = m_slots;
        return Subscription([weak, id] {
            if (auto live = weak.lock())
                live->callbacks.erase(id);
        });
    }

    void notify() const {
        std::vector<std::pair<std::uint64_t, std::weak_ptr<std::function<void()>>>> current;
        current.reserve(m_slots->callbacks.size());
        for (auto& [id, callback] : m_slots->callbacks)
            current.emplace_back(id, callback);
        for (auto& [id, weak] : current) {
            // A callback removed by an earlier one in this round is not called.
            if (m_slots->callbacks.count(id) == 0)
                continue;
            if (auto callback = weak.lock())
                (*callback)();
        }
    }

private:
    struct Slots {
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> callbacks;
    };
    std::shared_ptr<Slots> m_slots;
};

template <typename T> class Observable {
public:
    explicit Observable(T initial = T{}) : m_value(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return m_value; }
    const T& operator*() const { return m_value; }
    const T* operator->() const { return &m_value; }

    // Stores the value; notifies only when it differs from the current one.
    void set(T value) {
        if (m_value == value)
            return;
        m_value = std::move(value);
        m_changed.notify();
    }

    // Stores the value and notifies whatever it was (for values without a useful equality).
    void assign(T value) {
        m_value = std::move(value);
        m_changed.notify();
    }

    // Changes the value in place and notifies, even when the change left it equal.
    template <typename Change> void modify(Change change) {
        change(m_value);
        m_changed.notify();
    }

    [[nodiscard]] Subscription subscribe(std::function<void()> callback) {
        return m_changed.subscribe(std::move(callback));
    }

private:
    T m_value;
    Signal m_changed;
};

} // namespace quibex
