/*
 * Stands in where process ids can't be read: both calls throw NotAvailable.
 */
#include "system/host/NotAvailable.hpp"
#include "system/host/ProcessIdentity.hpp"

namespace quibex::ProcessIdentity {

int current() {
    throw NotAvailable("This process's id");
}

bool isAlive(int) {
    throw NotAvailable("Whether a process is alive");
}

} // namespace quibex::ProcessIdentity
