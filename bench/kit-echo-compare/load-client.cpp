// The one load client every echo server of the comparison is driven by, so that no server is held
// back by a slow client of its own. Blocking sockets on one thread; every frame it sends is masked
// and built once, before the timing starts.
//
//   load-client PORT MESSAGE_FILE WARM_UP ECHOES IN_FLIGHT SERVER_PID [raw]
//
// Upgrades to WebSocket on /quibex/interceptors (with `raw`, sends the same frames over plain TCP
// to a server that returns the bytes it gets), then keeps IN_FLIGHT messages in flight: 1 sends
// one frame and waits for its echo; K > 1 sends K frames, then as many frames as echoes came back
// with each read, in one write. After WARM_UP echoes it times ECHOES more and prints one JSON line:
// echoes_per_s; p50_us and p99_us when IN_FLIGHT is 1; and the server's CPU time and context
// switches per echo over the timed echoes only, read from /proc/SERVER_PID/task/*/ (every thread
// of the server process; a voluntary switch is one sleep, so one wake-up).
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Prints the message and, when errno is non-zero, its system error text, then exits with status 1;
// callers that report a non-system problem set errno to 0 first so that no stale error text is
// appended.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "load-client: %s%s%s\n", what.c_str(), errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    std::exit(1);
}

// CPU time in nanoseconds and switch counts, kept as doubles so that a start snapshot can be
// subtracted from an end snapshot and divided per echo.
struct ServerUsage {
    double cpuNs = 0;
    double voluntarySwitches = 0;
    double involuntarySwitches = 0;
};

// Summed over every thread of the process, as it is now.
ServerUsage serverUsage(long pid) {
    ServerUsage usage;
    // Each entry under /proc/PID/task is one thread of the process, so the sums cover every
    // thread.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        fail("cannot read " + tasks);
    }
    while (const dirent* entry = ::readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string task = tasks + "/" + entry->d_name;
        // The first field of schedstat is the thread's time on the CPU in nanoseconds; if the file
        // cannot be read, the failed extraction adds nothing.
        std::ifstream schedstat(task + "/schedstat");
        double onCpu = 0;
        if (schedstat >> onCpu) {
            usage.cpuNs += onCpu;
        }
        std::ifstream status(task + "/status");
        std::string line;
        // Status lines read as "key: value"; only the two context-switch counts are summed, and
        // every other line is ignored.
        while (std::getline(status, line)) {
            std::istringstream fields(line);
            std::string key;
            double value = 0;
            fields >> key >> value;
            if (key == "voluntary_ctxt_switches:") {
                usage.voluntarySwitches += value;
            } else if (key == "nonvoluntary_ctxt_switches:") {
                usage.involuntarySwitches += value;
            }
        }
    }
    ::closedir(dir);
    return usage;
}

// Builds a client text frame with FIN set, mask bit set, and a 7-bit or 16-bit big-endian length;
// payloads over 65535 bytes fail. Example: 200 bytes gives 0x81, 0xFE, 0x00, 0xC8, four key bytes,
// then 200 masked bytes, 208 in all.
std::vector<std::uint8_t> maskedTextFrame(const std::string& payload) {
    std::vector<std::uint8_t> frame{0x81};
    const std::size_t size = payload.size();
    if (size < 126) {
        frame.push_back(static_cast<std::uint8_t>(0x80 | size));
    } else if (size <= 0xffff) {
        frame.insert(frame.end(),
                     {0x80 | 126, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    } else {
        fail("message too large");
    }
    const std::uint8_t key[4] = {0x3c, 0xa5, 0x5f, 0x90};
    frame.insert(frame.end(), std::begin(key), std::end(key));
    // Payload byte i is XORed with key byte i % 4, as the protocol requires of every frame a
    // client sends.
    for (std::size_t i = 0; i < size; ++i) {
        frame.push_back(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]);
    }
    return frame;
}

// send may write only part of the data, so it loops until every byte is out; EINTR is retried, and
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
void sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("send");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Bytes in [m_begin, m_end) of the 256 KiB buffer are received but not yet consumed.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd), m_buffer(256 * 1024) {}

    void readSome() {
        // Rewinds to the start once everything is consumed; when the tail is full, moves the
        // unconsumed bytes to the front so that recv has room.
        if (m_begin == m_end) {
            m_begin = m_end = 0;
        } else if (m_end == m_buffer.size()) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        for (;;) {
            // Returns after one successful recv, however few bytes it brings; 0 means the server
            // closed, reported with errno cleared.
            const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
            if (n > 0) {
                m_end += static_cast<std::size_t>(n);
                return;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0) {
                errno = 0;
                fail("the server closed the connection");
            }
            fail("recv");
        }
    }

    // Returns the response head through its blank line, leaving any bytes after it in the buffer
    // for takeFrames.
    std::string readHttpHead() {
        for (;;) {
            const std::string_view seen(reinterpret_cast<const char*>(m_buffer.data()) + m_begin,
                                        m_end - m_begin);
            const auto end = seen.find("\r\n\r\n");
            if (end != std::string_view::npos) {
                std::string head(seen.substr(0, end + 4));
                m_begin += end + 4;
                return head;
            }
            readSome();
        }
    }

    // Whole frames buffered now, consumed; each must be a text frame.
    std::size_t takeFrames() {
        // Walks frame headers without copying payloads and stops at the first incomplete frame,
        // leaving it for a later readSome. Example: bytes 0x81, 0x7D need 2 + 125 = 127 bytes
        // available before the frame counts.
        std::size_t frames = 0;
        for (;;) {
            const std::size_t available = m_end - m_begin;
            const std::uint8_t* p = m_buffer.data() + m_begin;
            if (available < 2) {
                break;
            }
            // Only the opcode in the low four bits of the first byte is checked.
            if ((p[0] & 0x0f) != 0x1) {
                errno = 0;
                fail("the server sent a frame that is not text (opcode " + std::to_string(p[0] & 0x0f) + ")");
            }
            std::size_t header = 2;
            std::uint64_t length = p[1] & 0x7f;
            if (length == 126) {
                if (available < 4) {
                    break;
                }
                length = (std::uint64_t{p[2]} << 8) | p[3];
                header = 4;
            } else if (length == 127) {
                if (available < 10) {
                    break;
                }
                length = 0;
                for (int i = 0; i < 8; ++i) {
                    length = (length << 8) | p[2 + i];
                }
                header = 10;
            }
            // A set mask bit means four key bytes follow the length; in raw mode the server
            // returns the client's masked frames unchanged, so this branch is taken for each of
            // them.
            if ((p[1] & 0x80) != 0) {
                header += 4;
            }
            if (available < header + length) {
                break;
            }
            m_begin += header + static_cast<std::size_t>(length);
            ++frames;
        }
        return frames;
    }

private:
    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// Parses the whole argument as a decimal number; an empty argument or trailing characters fail.
std::size_t count(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        errno = 0;
        fail(std::string("not a count: ") + text);
    }
    return static_cast<std::size_t>(value);
}

// Nearest rank on a sorted, non-empty vector; adding 0.999999 before truncation acts as a ceiling.
// Example: 1000 samples at 0.99 gives 990.999999, rank 990, index 989; at 0.50 it gives index 499.
double percentile(std::vector<double>& sorted, double fraction) {
    const auto rank =
        static_cast<std::size_t>(std::max(1.0, fraction * static_cast<double>(sorted.size()) + 0.999999));
    return sorted[std::min(rank, sorted.size()) - 1];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr,
                     "usage: load-client PORT MESSAGE_FILE WARM_UP ECHOES IN_FLIGHT SERVER_PID [raw]\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(count(argv[1]));
    std::ifstream messageFile(argv[2]);
    // Reads the whole file; trailing newlines are stripped below, so a file ending in a newline
    // sends the same payload as one without.
    std::string message((std::istreambuf_iterator<char>(messageFile)), std::istreambuf_iterator<char>());
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    const std::size_t warmUp = count(argv[3]);
    const std::size_t echoes = count(argv[4]);
    // An IN_FLIGHT of 0 is treated as 1.
    const std::size_t inFlight = std::max<std::size_t>(1, count(argv[5]));
    const long serverPid = static_cast<long>(count(argv[6]));
    // Any eighth argument other than "raw" leaves WebSocket mode on.
    const bool raw = argc == 8 && std::string(argv[7]) == "raw";
    const std::size_t total = warmUp + echoes;
    // Echoes must be non-zero because every per-echo figure and the rate divide by it.
    if (message.empty() || echoes == 0) {
        errno = 0;
        fail("nothing to echo");
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Reader reader(fd);
    // The handshake sends a fixed key and accepts any status line starting with "HTTP/1.1 101";
    // the response headers are not otherwise checked.
    if (!raw) {
        const std::string request =
            "GET /quibex/interceptors HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        sendAll(fd, reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
        const std::string head = reader.readHttpHead();
        if (head.rfind("HTTP/1.1 101", 0) != 0) {
            errno = 0;
            fail("not upgraded: " + head.substr(0, head.find('\r')));
        }
    }

    // The frames of one whole window, back to back: sending n frames is sending its first n.
    const std::vector<std::uint8_t> frame = maskedTextFrame(message);
    // One window holds IN_FLIGHT copies of the frame; a 208-byte frame with 4 in flight makes 832
    // bytes.
    std::vector<std::uint8_t> window;
    for (std::size_t i = 0; i < inFlight; ++i) {
        window.insert(window.end(), frame.begin(), frame.end());
    }

    std::vector<double> latencies;
    // Latencies are kept only with one message in flight, since they are reported only then.
    latencies.reserve(inFlight == 1 ? echoes : 0);
    Clock::time_point timedStart;
    ServerUsage usageAtStart;
    std::size_t sent = 0;
    std::size_t received = 0;
    // The server's usage is read before the clock, so the /proc scan itself falls outside the
    // timed span.
    const auto startTiming = [&] {
        usageAtStart = serverUsage(serverPid);
        timedStart = Clock::now();
    };
    // With no warm-up, timing starts before the first send, because the checks in the loops only
    // trigger once echoes have arrived.
    if (warmUp == 0) {
        startTiming();
    }
    if (inFlight == 1) {
        while (received < total) {
            // Each latency spans the send, the wait and the parse of its echo.
            const Clock::time_point sentAt = Clock::now();
            sendAll(fd, frame.data(), frame.size());
            std::size_t got = 0;
            while ((got = reader.takeFrames()) == 0) {
                reader.readSome();
            }
            // With one frame outstanding, a second frame in the same read cannot belong to any
            // sent message.
            if (got != 1) {
                errno = 0;
                fail("more echoes than messages");
            }
            ++received;
            // The warmUp-th echo itself is untimed; timing starts right after it, so the next echo
            // is the first one measured.
            if (received > warmUp) {
                latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt).count());
            }
            if (received == warmUp) {
                startTiming();
            }
        }
    } else {
        // The first window is capped by the total; for example, 8 in flight with 5 echoes in all
        // sends 5.
        sent = std::min(inFlight, total);
        sendAll(fd, window.data(), sent * frame.size());
        while (received < total) {
            reader.readSome();
            const std::size_t got = reader.takeFrames();
            // Timing starts after the read in which the echo count reaches warmUp.
            if (received < warmUp && received + got >= warmUp) {
                startTiming();
            }
            received += got;
            // Sends as many frames as echoes came back, never past the total, so sent minus
            // received stays at most IN_FLIGHT and fits within the window. Example: 4 in flight,
            // 10 in all: 3 back sends 3 (7 sent), then 4 back sends only 3.
            const std::size_t more = std::min(got, total - sent);
            if (more > 0) {
                sendAll(fd, window.data(), more * frame.size());
                sent += more;
            }
        }
    }
    // The clock is read before the final /proc scan, matching the order at the start.
    const Clock::time_point end = Clock::now();
    const ServerUsage usageAtEnd = serverUsage(serverPid);
    ::close(fd);

    const double seconds = std::chrono::duration<double>(end - timedStart).count();
    // Divides by the timed echoes only; warm-up echoes count toward neither the rate nor the
    // per-echo figures.
    const auto perEcho = [&](double value) { return value / static_cast<double>(echoes); };
    std::printf("{\"echoes\":%zu,\"in_flight\":%zu,\"echoes_per_s\":%.1f,\"server_cpu_us_per_echo\":%.3f,"
                "\"server_wakeups_per_echo\":%.3f,\"server_preemptions_per_echo\":%.3f",
                echoes, inFlight, static_cast<double>(echoes) / seconds,
                perEcho(usageAtEnd.cpuNs - usageAtStart.cpuNs) / 1000.0,
                perEcho(usageAtEnd.voluntarySwitches - usageAtStart.voluntarySwitches),
                perEcho(usageAtEnd.involuntarySwitches - usageAtStart.involuntarySwitches));
    if (inFlight == 1) {
        // percentile expects a sorted vector.
        std::sort(latencies.begin(), latencies.end());
        std::printf(",\"p50_us\":%.2f,\"p99_us\":%.2f", percentile(latencies, 0.50),
                    percentile(latencies, 0.99));
    }
    std::printf("}\n");
    return 0;
}
