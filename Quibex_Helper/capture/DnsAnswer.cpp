/*
 * Answers a DNS query locally, without asking any server. The reply copies the query's header and
 * first question, then adds at most one address record: loopback for localhost names, or the
 * synthetic IPv4 or IPv6 address that SyntheticNames gives for the name. Other names, types and
 * classes get an empty NOERROR answer. Queries that aren't a standard query with exactly one
 * question get "not implemented", and responses get no reply.
 */
#include "DnsAnswer.hpp"

#include <string>

namespace quibex::capture {

namespace {

constexpr std::size_t headerSize = 12;
constexpr std::uint16_t typeA = 1;
constexpr std::uint16_t typeAaaa = 28;
constexpr std::uint16_t classInternet = 1;
constexpr std::uint8_t notImplemented = 4;
// Short, so a program that keeps a name for long still asks again after a capture of its own ends.
constexpr std::uint32_t timeToLive = 60;

// Big-endian, as DNS writes numbers; every caller has already checked that `at + 1` is inside.
std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Takes a 32-bit value but writes only its low 16 bits, high byte first.
void append16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

struct Question {
    std::string name;  // lower case, without the final dot
    std::size_t end{}; // the offset just after the question
    std::uint16_t type{};
    std::uint16_t recordClass{};
};

// The first question, written without compression as every resolver writes it.
std::optional<Question> firstQuestion(std::span<const std::uint8_t> query) {
    Question question;
    std::size_t at = headerSize;
    while (true) {
        if (at >= query.size())
            return std::nullopt;
        const std::uint8_t length = query[at++];
        if (length == 0)
            break;
        // Refuses labels over 63 bytes, labels that run past the end and names that grow past 253
        // characters.
        if (length > 63 || at + length > query.size() || question.name.size() + length > 253)
            return std::nullopt;
        if (!question.name.empty())
            question.name += '.';
        for (std::size_t index = 0; index < length; ++index) {
            const auto character = static_cast<char>(query[at + index]);
            // Only ASCII letters are lowered; any other byte is kept as it is.
            question.name +=
                character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
        }
        at += length;
    }
    if (at + 4 > query.size())
        return std::nullopt;
    question.type = read16(query, at);
    question.recordClass = read16(query, at + 2);
    question.end = at + 4;
    return question;
}

bool isLocalhost(const std::string& name) {
    // The size check keeps ".localhost" alone from matching, while "a.localhost" (11 characters)
    // does.
    return name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"));
}

} // namespace

std::optional<std::vector<std::uint8_t>> dnsAnswer(std::span<const std::uint8_t> query,
                                                   SyntheticNames& names) {
    if (query.size() < headerSize)
        return std::nullopt;
    // Byte 2 holds QR in its top bit and the opcode in the four bits below it.
    const bool isResponse = (query[2] & 0x80) != 0;
    const std::uint8_t opcode = (query[2] >> 3) & 0x0f;
    if (isResponse)
        return std::nullopt;
    // The header of the reply: the same identifier, a response that keeps "recursion desired", says
    // recursion is available, and is authoritative.
    std::vector<std::uint8_t> reply(query.begin(), query.begin() + headerSize);
    // Sets QR, keeps the opcode and RD (0x79 = 0111 1001), sets AA (0x04) and clears TC.
    reply[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x79) | 0x04);
    // RA is set and the rcode is 0, which means NOERROR unless it is changed below.
    reply[3] = 0x80;
    // Answer, authority and additional counts are zeroed; the question count in bytes 4 and 5
    // stays as the query had it, which is 1 on the answered path.
    for (std::size_t at = 6; at < headerSize; ++at)
        reply[at] = 0;
    const auto question = opcode == 0 && read16(query, 4) == 1 ? firstQuestion(query) : std::nullopt;
    if (!question) {
        // Rcode 4 with a question count of 0, so no question needs to be echoed.
        reply[3] |= notImplemented;
        reply[4] = 0;
        reply[5] = 0;
        return reply;
    }
    reply.insert(reply.end(), query.begin() + headerSize,
                 query.begin() + static_cast<std::ptrdiff_t>(question->end));
    std::vector<std::uint8_t> address;
    if (question->recordClass == classInternet && question->type == typeA) {
        if (isLocalhost(question->name))
            address = {127, 0, 0, 1};
        else if (const auto synthetic = names.ipv4For(question->name))
            address.assign(synthetic->begin(), synthetic->end());
    } else if (question->recordClass == classInternet && question->type == typeAaaa) {
        if (isLocalhost(question->name))
            address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        else if (const auto synthetic = names.ipv6For(question->name))
            address.assign(synthetic->begin(), synthetic->end());
    }
    // An unknown name, another type or another class still gets NOERROR, with the question and no
    // answer.
    if (address.empty())
        return reply;
    // ANCOUNT's low byte; its high byte is already 0.
    reply[7] = 1;
    // 0xc000 | 12 is a compression pointer to offset 12, where the copied question's name begins.
    append16(reply, 0xc000 | headerSize); // the question's name
    append16(reply, question->type);
    append16(reply, classInternet);
    // The 32-bit TTL is written as two halves because append16 writes only 16 bits: 60 becomes
    // 0x0000 then 0x003c.
    append16(reply, timeToLive >> 16);
    append16(reply, timeToLive & 0xffff);
    append16(reply, static_cast<std::uint32_t>(address.size()));
    reply.insert(reply.end(), address.begin(), address.end());
    return reply;
}

} // namespace quibex::capture
