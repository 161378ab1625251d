/*
 * Serves each loopback connection with its own coroutine. It reads the request head and answers a
 * GET for the PAC path with a PAC text built from the routed hosts. Any other request is connected
 * upstream, and bytes are then relayed both ways. acceptLoop spawns serve for each accepted
 * socket, and every coroutine holds a shared_ptr to the server, so the server outlives stop while
 * connections remain. The host list sits behind a mutex because setRoutedHosts may run on another
 * thread while pacFile reads the list on the executor.
 */
#include "ProxyServer.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quibex {
namespace {

using asio::ip::tcp;
// as_tuple makes each awaited operation return its error code next to its result instead of
// throwing, so failures are checked inline.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Copies one direction until it ends, then ends the other side's writing.
asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> buffer{};
    for (;;) {
        // A read can deliver bytes and an error together, such as the last bytes before end of
        // file. Those bytes are written on before the error ends the loop.
        auto [readError, count] = co_await from->async_read_some(asio::buffer(buffer), tuple);
        if (count > 0) {
            auto [writeError, written] = co_await asio::async_write(*to, asio::buffer(buffer.data(), count), tuple);
            if (writeError)
                break;
        }
        if (readError)
            break;
    }
    std::error_code ignored;
    // Half-close: the peer learns that no more data comes this way, while the opposite pump runs
    // on until its own end.
    to->shutdown(tcp::socket::shutdown_send, ignored);
}

// "host:port" or "host" with a default port; brackets around an IPv6 address are dropped.
std::pair<std::string, std::string> hostAndPort(std::string_view authority, std::string_view defaultPort) {
    std::string host(authority);
    std::string port(defaultPort);
    // The last colon splits off a port only when it follows any closing bracket. "[::1]:8080"
    // gives host "::1" and port "8080". "[::1]" keeps the default port and yields host "::1".
    // "example.com" keeps the default port.
    const auto colon = host.rfind(':');
    const auto bracket = host.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return {host, port};
}

// Any status other than 200 or 400 becomes 502. The error replies carry an empty body and ask the
// client to close.
std::string_view response(int status) {
    switch (status) {
    case 200:
        return "HTTP/1.1 200 Connection Established\r\n\r\n";
    case 400:
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    default:
        return "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
}

} // namespace

ProxyServer::ProxyServer(asio::any_io_executor executor, std::string pacPath, Console& console)
    : m_acceptor(executor), m_pacPath(std::move(pacPath)), m_console(console) {}

std::shared_ptr<ProxyServer> ProxyServer::start(asio::any_io_executor executor, std::uint16_t port,
                                                std::string pacPath, Console& console) {
    // The constructor is private, so make_shared cannot reach it. The acceptor is listening before
    // acceptLoop is spawned.
    std::shared_ptr<ProxyServer> server(new ProxyServer(executor, std::move(pacPath), console));
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    server->m_acceptor.open(endpoint.protocol());
    server->m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    server->m_acceptor.bind(endpoint);
    server->m_acceptor.listen();
    // Reading the bound port back makes port 0 report the port the system picked.
    server->m_port = server->m_acceptor.local_endpoint().port();
    asio::co_spawn(executor, server->acceptLoop(), asio::detached);
    return server;
}

void ProxyServer::setRoutedHosts(std::vector<std::string> hosts) {
    std::lock_guard lock(m_mutex);
    m_hosts = std::move(hosts);
}

std::string ProxyServer::pacFile() const {
    std::lock_guard lock(m_mutex);
    const std::string proxy = "PROXY 127.0.0.1:" + std::to_string(m_port);
    std::string pac = "function FindProxyForURL(url, host) {\n";
    for (const std::string& host : m_hosts)
        pac += "  if (host == " + nlohmann::json(host).dump() + ") return \"" + proxy + "\";\n";
    pac += "  return \"DIRECT\";\n}\n";
    return pac;
}

void ProxyServer::stop() {
    // The close is posted to the acceptor's executor, where the pending async_accept then
    // completes with operation_aborted and acceptLoop returns.
    asio::post(m_acceptor.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->m_acceptor.close(ignored);
    });
}

asio::awaitable<void> ProxyServer::acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
        auto [error, client] = co_await m_acceptor.async_accept(tuple);
        if (error) {
            // Other accept errors are skipped, and the loop accepts again.
            if (error == asio::error::operation_aborted || !m_acceptor.is_open())
                co_return;
            continue;
        }
        asio::co_spawn(m_acceptor.get_executor(), serve(std::move(client)), asio::detached);
    }
}

asio::awaitable<void> ProxyServer::serve(tcp::socket socket) {
    auto self = shared_from_this();
    auto client = std::make_shared<tcp::socket>(std::move(socket));
    std::string head;
    // The head may be at most 65536 bytes. A larger head, or a connection that closes before the
    // blank line, ends without a reply. The read may go past the delimiter: headLength counts
    // through "\r\n\r\n", and whatever follows is kept as rest for the upstream.
    auto [readError, headLength] = co_await asio::async_read_until(
        *client, asio::dynamic_buffer(head, 65536), "\r\n\r\n", tuple);
    if (readError)
        co_return;
    const std::string rest = head.substr(headLength);
    head.resize(headLength);

    const auto lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    // A request line needs two spaces, as in "CONNECT host:443 HTTP/1.1"; anything else gets 400.
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
        co_await asio::async_write(*client, asio::buffer(response(400)), tuple);
        co_return;
    }
    const std::string method = requestLine.substr(0, firstSpace);
    const std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string version = requestLine.substr(secondSpace + 1);

    // Only an exact match of the path gets the PAC, and the text is rebuilt on each request from
    // the current hosts.
    if (target == m_pacPath && method == "GET") {
        const std::string pac = pacFile();
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                  "Content-Length: " + std::to_string(pac.size()) +
                                  "\r\nConnection: close\r\n\r\n" + pac;
        co_await asio::async_write(*client, asio::buffer(reply), tuple);
        std::error_code ignored;
        client->shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }

    std::string authority;
    std::string forwardedHead;
    if (method == "CONNECT") {
        authority = target;
    } else if (target.starts_with("http://")) {
        const auto pathStart = target.find('/', 7);
        authority = target.substr(7, pathStart == std::string::npos ? std::string::npos : pathStart - 7);
        const std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
        forwardedHead = method + " " + path + " " + version + head.substr(lineEnd);
    } else {
        co_await asio::async_write(*client, asio::buffer(response(400)), tuple);
        co_return;
    }
    m_console.line("Proxy: " + method + " " + target);

    // CONNECT defaults to 443 and plain HTTP to 80.
    const auto [host, port] = hostAndPort(authority, method == "CONNECT" ? "443" : "80");
    tcp::resolver resolver(client->get_executor());
    auto [resolveError, endpoints] = co_await resolver.async_resolve(host, port, tuple);
    auto upstream = std::make_shared<tcp::socket>(client->get_executor());
    // Resolve and connect failures share one path: a console line and a 502.
    std::error_code connectError = resolveError;
    if (!resolveError) {
        auto [error, endpoint] = co_await asio::async_connect(*upstream, endpoints, tuple);
        connectError = error;
    }
    if (connectError) {
        m_console.line("Proxy: can't reach " + authority + ": " + connectError.message());
        co_await asio::async_write(*client, asio::buffer(response(502)), tuple);
        co_return;
    }
    if (method == "CONNECT") {
        // For CONNECT the 200 goes to the client; for plain HTTP the rewritten head goes upstream
        // instead.
        co_await asio::async_write(*client, asio::buffer(response(200)), tuple);
    } else {
        co_await asio::async_write(*upstream, asio::buffer(forwardedHead), tuple);
    }
    // Bytes the client sent after its head are forwarded before relaying starts, for example the
    // start of a body or an early TLS hello.
    if (!rest.empty())
        co_await asio::async_write(*upstream, asio::buffer(rest), tuple);
    // One direction runs detached and the other is awaited here. Both pumps hold shared_ptrs to
    // both sockets, so each socket lives until both directions have ended.
    asio::co_spawn(client->get_executor(), pump(upstream, client), asio::detached);
    co_await pump(client, upstream);
}

} // namespace quibex
