#pragma once
// The hosts the user keeps away from proxies (NO_PROXY, as the quibex command passes it on, merged
// from no_proxy): a connection the capture carries to one of them goes straight there from the user's
// own network instead of through Quibex, as the program itself would have sent it. Entries are read as
// curl reads them: `*` alone for every host; a name for itself and every name under it (a leading `.`
// or `*.` changes nothing); an address, or a block of them (10.0.0.0/8, fd00::/8), for connections to
// an address; `:port` after an entry limits it to that port.

#include "Endpoint.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quibex::capture {

class ProxyExceptions {
public:
    explicit ProxyExceptions(std::string_view list);

    // Whether a connection to `name` (the name the program looked up) and `port` skips the proxy.
    bool skipsName(std::string_view name, std::uint16_t port) const;
    // Whether a connection to `address` (the program looked up no name) skips the proxy.
    bool skipsAddress(const Endpoint& address) const;

private:
    struct Entry {
        std::string host;       // lower case, without a leading "." or "*."
        std::uint16_t port = 0; // 0 for every port
        int prefixLength = -1;  // for an address block
    };
    bool m_everything = false;
    std::vector<Entry> m_entries;
};

} // namespace quibex::capture
