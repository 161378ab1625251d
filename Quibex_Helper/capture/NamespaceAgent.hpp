#pragma once
// A socket belongs to the network namespace it was made in, so the capture's side outside (which
// reaches the user's own loopback and Quibex's proxy) asks the agent that stays inside for the sockets
// it needs there: to reach a server the program runs. The agent is the program's parent inside.

#include "system/host/FileDescriptor.hpp"

#include <mutex>
#include <sys/types.h>

namespace quibex::capture {

// Inside: makes a TCP socket of the asked family for each request on `control`, marked so the
// firewall lets it through as it is, until the program ends; returns the program's wait status.
int serveInsideSockets(int control, pid_t program);

// Outside: the asking end. Safe to use from several threads.
class InsideSockets {
public:
    explicit InsideSockets(int control) : m_control(control) {}

    // A new TCP socket of `family` (AF_INET, AF_INET6) made inside; none once the agent has gone.
    FileDescriptor make(int family);

private:
    int m_control;
    std::mutex m_mutex;
};

} // namespace quibex::capture
