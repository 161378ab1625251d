/*
 * Builds one set from signals() and applies it with pthread_sigmask, which changes only the
 * calling thread's mask; threads it starts later copy that mask.
 */
#include "system/host/TerminationSignalMask.hpp"

#include <csignal>
#include <pthread.h>

namespace quibex::TerminationSignalMask {
namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : signals())
        sigaddset(&set, number);
    return set;
}

} // namespace

std::vector<int> signals() {
    return {SIGTERM, SIGINT, SIGHUP};
}

void block() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace quibex::TerminationSignalMask
