/*
 * On systems without a port, asking this computer's name or interface addresses throws
 * NotAvailable naming which was asked.
 */
#include "system/host/LocalHost.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::LocalHost {

std::string name() {
    throw NotAvailable("This computer's name");
}

std::vector<std::string> interfaceAddresses() {
    throw NotAvailable("This computer's interface addresses");
}

} // namespace quibex::LocalHost
