/*
 * Every call throws NotAvailable, so a caller on a system without these signals finds out on its
 * first call.
 */
#include "system/host/NotAvailable.hpp"
#include "system/host/TerminationSignalMask.hpp"

namespace quibex::TerminationSignalMask {

std::vector<int> signals() {
    throw NotAvailable("The signals that end the helper");
}

void block() {
    throw NotAvailable("Holding back the signals that end the helper");
}

void unblock() {
    throw NotAvailable("Holding back the signals that end the helper");
}

} // namespace quibex::TerminationSignalMask
