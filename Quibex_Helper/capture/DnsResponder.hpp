#pragma once
// Answers the DNS queries that reach a UDP socket of the capture (see DnsAnswer) for good. Call on a
// thread of its own.

#include "SyntheticNames.hpp"

namespace quibex::capture {

void answerQueries(int socket, SyntheticNames& names);

} // namespace quibex::capture
