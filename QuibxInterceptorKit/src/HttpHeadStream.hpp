#pragma once

#include "HttpHeadReader.hpp"

#include <asio.hpp>

namespace quibex {

// Reads one HTTP head from `socket` through an HttpHeadReader (16 KiB, 100 header lines). Runs on
// the socket's executor. Throws std::system_error: the network error (asio::error::eof when the
// peer closes first), WebSocketError::handshakeTooLarge or WebSocketError::malformedHandshake.
asio::awaitable<HttpHeadReader::Complete> readHttpHead(asio::ip::tcp::socket& socket,
                                                       HttpHeadReader::Kind kind);

} // namespace quibex
