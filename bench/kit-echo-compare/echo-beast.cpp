// The comparison's C++ WebSocket server: Boost.Beast on one thread, each message parsed with
// Boost.JSON and serialized again before it is sent back, one read and one write at a time as
// Beast's own examples do.
//
//   echo-beast   prints {"port":P}; echoes every message of every connection on
//                /quibex/interceptors; exits when standard input closes.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <boost/json/src.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket) : m_ws(std::move(socket)) {}

    void start() {
        m_ws.next_layer().set_option(tcp::no_delay(true));
        m_ws.read_message_max(16384);
        m_ws.async_accept([self = shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->read();
            }
        });
    }

private:
    void read() {
        m_ws.async_read(m_in, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) {
                self->echo();
            }
        });
    }

    void echo() {
        const auto data = m_in.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        boost::json::error_code error;
        const boost::json::value value = boost::json::parse(text, error);
        m_in.consume(m_in.size());
        if (error) {
            read();
            return;
        }
        m_out = boost::json::serialize(value);
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_out), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) {
                self->read();
            }
        });
    }

    websocket::stream<tcp::socket> m_ws;
    beast::flat_buffer m_in;
    std::string m_out;
};

void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](beast::error_code ec, tcp::socket socket) {
        if (!ec) {
            std::make_shared<Session>(std::move(socket))->start();
        }
        accept(acceptor);
    });
}

int main() {
    asio::io_context context(1);
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::printf("{\"port\":%u}\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    std::thread([] {
        char ignored[256];
        while (::read(0, ignored, sizeof ignored) > 0) {
        }
        std::_Exit(0);
    }).detach();
    accept(acceptor);
    context.run();
}
