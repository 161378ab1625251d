#include "system/host/ProcessRunner.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex {

ProcessResult runProcess(const std::filesystem::path&, const std::vector<std::string>&, ProcessOptions) {
    throw NotAvailable("Starting a program");
}

InheritedDescriptorScope::InheritedDescriptorScope(int) {
    throw NotAvailable("Handing a descriptor to the programs started");
}

InheritedDescriptorScope::~InheritedDescriptorScope() = default;

// With no program ever started there is none to stop.
ProcessStop::ProcessStop() = default;
ProcessStop::~ProcessStop() = default;

} // namespace quibex
