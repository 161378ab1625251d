#pragma once
// What stands behind the addresses the simulated Quibex app announces: its PAC file, which sends the
// routed hosts to the proxy and everything else direct, and a small forward proxy (plain HTTP in
// absolute form, and CONNECT tunnels) that prints one line for each request it carries, so a demo
// shows traffic really going through "Quibex". Loopback only.
//
// Threads: connections run on the given executor (the kit's event loop); setRoutedHosts may be called
// from any thread.

#include "Console.hpp"

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quibex {

class ProxyServer : public std::enable_shared_from_this<ProxyServer> {
public:
    // Listens on 127.0.0.1:port (0: any free port) and serves the PAC file at `pacPath` ("/proxy.pac").
    // Throws std::system_error when the port cannot be bound.
    static std::shared_ptr<ProxyServer> start(asio::any_io_executor executor, std::uint16_t port,
                                              std::string pacPath, Console& console);

    std::uint16_t port() const { return m_port; }
    void setRoutedHosts(std::vector<std::string> hosts);
    // The PAC file for the hosts routed now.
    std::string pacFile() const;
    void stop();

private:
    ProxyServer(asio::any_io_executor executor, std::string pacPath, Console& console);
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(asio::ip::tcp::socket client);

    asio::ip::tcp::acceptor m_acceptor;
    std::string m_pacPath;
    Console& m_console;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_hosts;
};

} // namespace quibex
