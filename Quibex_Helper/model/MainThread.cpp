/*
 * Keeps one thread id in an atomic and compares each caller with it; check stops the process with
 * a message naming the caller when called from any other thread.
 */
#include "model/MainThread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quibex::MainThread {
namespace {
std::atomic<std::thread::id> boundThread{};
}

void bindToCurrentThread() {
    boundThread.store(std::this_thread::get_id());
}

bool isCurrent() {
    // A default id means nothing is bound yet, so only the first caller's exchange succeeds.
    std::thread::id expected{};
    // Bind on first use when nothing was bound explicitly.
    boundThread.compare_exchange_strong(expected, std::this_thread::get_id());
    return boundThread.load() == std::this_thread::get_id();
}

void check(const char* where) {
    if (!isCurrent()) {
        std::fprintf(stderr, "Quibex Helper: %s called off the main thread\n", where);
        std::abort();
    }
}

} // namespace quibex::MainThread
