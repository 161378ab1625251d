#pragma once
// Putting the proxy setting back outside the apply pass: a change an earlier run left, at start, and
// this run's, at quit. Main thread only.

#include <asio/awaitable.hpp>
#include <memory>

namespace quibex {

class ChangeLock;
class ModelContext;

class ProxyPutBack {
public:
    explicit ProxyPutBack(ModelContext& context);
    ~ProxyPutBack();
    ProxyPutBack(const ProxyPutBack&) = delete;
    ProxyPutBack& operator=(const ProxyPutBack&) = delete;

    // At start: puts back what the restore file records, as a logged action; the login agent stays
    // registered, since the helper runs on.
    asio::awaitable<void> restoreLeftovers();

    // At quit, synchronously: after the change in progress (waited for up to ModelTimings::quitWait,
    // then its commands are ended), holding the change lock from then on, so no later change of this
    // process can follow the restore. Each of its commands is held to ModelTimings::quitCommandLimit;
    // what could not be put back keeps its record.
    void restoreOnQuit();

private:
    ModelContext& m_context;
    std::unique_ptr<ChangeLock> m_quitLock;
};

} // namespace quibex
