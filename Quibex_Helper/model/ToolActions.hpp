#pragma once
// The quibex command: the user's Install and Uninstall, each a logged action through the machine's
// administrator, followed by a fresh look at the link. Main thread only.

#include <asio/awaitable.hpp>

namespace quibex {

class ModelContext;

class ToolActions {
public:
    explicit ToolActions(ModelContext& context);

    asio::awaitable<void> install();
    asio::awaitable<void> uninstall();

private:
    ModelContext& m_context;
};

} // namespace quibex
