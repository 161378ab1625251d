/*
 * Opens a loopback connection and performs the client side of the WebSocket upgrade with a fresh
 * key. The answer must match the expected 101 head byte for byte, so any extra or reordered header
 * throws.
 */
#include "support/KitPeers.hpp"

#include "Handshake.hpp"

namespace quibex::test {

RawSocket upgradedRawClient(std::uint16_t port) {
    auto socket = RawSocket::connectTo(port);
    const std::string key = Handshake::makeRequestKey();
    socket.send(Handshake::buildRequest("127.0.0.1", port, key));
    const std::string head = socket.readHttpHead();
    const std::string expected =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        Handshake::acceptKey(key) + "\r\n\r\n";
    if (head != expected) {
        throw std::runtime_error("unexpected upgrade answer: " + head);
    }
    return socket;
}

} // namespace quibex::test
