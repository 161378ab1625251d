#pragma once
// One change the helper makes, as ModelContext::runLogged carries it out: what its activity entry says
// (title, optional detail, caution badges) and the blocking work, run on the background executor.
// A coroutine builds it as a named local and moves it into runLogged: GCC 12 destroys temporaries
// of a co_await full-expression twice.

#include "model/ActivityLog.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quibex {

struct LoggedAction {
    std::string title;
    std::optional<std::string> detail;
    std::vector<Caution> cautions;
    // Throws to fail the action; the entry then shows what it threw.
    std::function<void()> work;
};

} // namespace quibex
