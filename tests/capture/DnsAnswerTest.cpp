#include "DnsAnswer.hpp"

#include <gtest/gtest.h>
#include <string>

namespace quibex::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A query as resolvers send it: identifier 0x1234, recursion desired, one question.
Bytes query(const std::string& name, std::uint16_t type, std::uint8_t flags = 0x01) {
    Bytes bytes{0x12, 0x34, flags, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('.', start), name.size());
        bytes.push_back(static_cast<std::uint8_t>(end - start));
        bytes.insert(bytes.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                     name.begin() + static_cast<std::ptrdiff_t>(end));
        start = end + 1;
    }
    bytes.push_back(0);
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0x00, 0x01});
    return bytes;
}

// The answer's record (after the header and the question), or nothing when it has none.
Bytes answerRecord(const Bytes& asked, const Bytes& answer) {
    if (answer[7] == 0)
        return {};
    return Bytes(answer.begin() + static_cast<std::ptrdiff_t>(asked.size()), answer.end());
}

TEST(DnsAnswer, GivesEachNameAnAddressOfItsOwnAndRemembersWhichNameItWas) {
    SyntheticNames names;
    const Bytes asked = query("Api.Example.COM", 1);
    const auto answer = dnsAnswer(asked, names);
    ASSERT_TRUE(answer);
    EXPECT_EQ(0x12, (*answer)[0]);
    EXPECT_EQ(0x34, (*answer)[1]);
    EXPECT_EQ(0x85, (*answer)[2]) << "a response, authoritative, recursion desired kept";
    EXPECT_EQ(0x80, (*answer)[3]) << "recursion available, no error";
    EXPECT_EQ(Bytes(asked.begin() + 12, asked.end()),
              Bytes(answer->begin() + 12, answer->begin() + asked.size()))
        << "the question is repeated";
    EXPECT_EQ((Bytes{0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 198, 18, 0, 1}),
              answerRecord(asked, *answer));
    EXPECT_EQ("api.example.com", names.nameOf(Ipv4Address{198, 18, 0, 1}));

    const Bytes askedAgain = query("other.example", 28);
    const auto ipv6 = dnsAnswer(askedAgain, names);
    ASSERT_TRUE(ipv6);
    const Bytes record = answerRecord(askedAgain, *ipv6);
    ASSERT_EQ(28u, record.size());
    Ipv6Address address;
    std::copy(record.begin() + 12, record.end(), address.begin());
    EXPECT_EQ((Ipv6Address{0xfd, 0x51, 0x7b, 0x1e, 0x5d, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), address);
    EXPECT_EQ("other.example", names.nameOf(address));
    EXPECT_EQ(names.ipv4For("api.example.com"), (Ipv4Address{198, 18, 0, 1}))
        << "the same name, the same address";
    EXPECT_EQ(std::nullopt, names.nameOf(Ipv4Address{198, 18, 0, 9}));
    EXPECT_EQ(std::nullopt, names.nameOf(Ipv4Address{10, 0, 0, 1}));
}

TEST(DnsAnswer, AnswersLocalhostWithLoopbackOtherTypesWithNothingAndOtherMessagesAsNotImplemented) {
    SyntheticNames names;
    const Bytes localhost = query("localhost", 1);
    EXPECT_EQ((Bytes{0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1}),
              answerRecord(localhost, *dnsAnswer(localhost, names)));
    const Bytes mail = query("example.com", 15);
    const auto noRecords = dnsAnswer(mail, names);
    ASSERT_TRUE(noRecords);
    EXPECT_EQ(0x80, (*noRecords)[3]);
    EXPECT_EQ(0, (*noRecords)[7]);
    EXPECT_EQ(mail.size(), noRecords->size());
    EXPECT_EQ(std::nullopt, names.nameOf(Ipv4Address{198, 18, 0, 1})) << "no address made for a mail lookup";

    const auto update = dnsAnswer(query("example.com", 1, 0x28), names); // opcode 5, an update
    ASSERT_TRUE(update);
    EXPECT_EQ(0x84, (*update)[3]);

    Bytes truncated = query("example.com", 1);
    truncated.resize(truncated.size() - 3);
    EXPECT_EQ(0x84, (*dnsAnswer(truncated, names))[3]);
    EXPECT_EQ(std::nullopt, dnsAnswer(Bytes{0x12, 0x34}, names));
    EXPECT_EQ(std::nullopt, dnsAnswer(query("example.com", 1, 0x81), names)) << "a response is not answered";
}

} // namespace
} // namespace quibex::capture
