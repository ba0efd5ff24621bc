// The echo to every IPv6 node of a link (net/AllNodesEcho): which replies
// count, and who answers in the lab, over a ping socket and a raw one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Lab6.h"
#include "TestNet.h"
#include "net/AllNodesEcho.h"
#include "net/EchoPacket.h"

using testnet::Answer;
using testnet::Lab;

namespace {

// Builds a request and overwrites only its first byte, so identifier, sequence and data are laid
// out exactly as the sender writes them. Type 129 is the ICMPv6 echo reply; passing 128 leaves the
// message a request.
std::vector<std::uint8_t> Reply(std::uint16_t identifier, std::uint16_t sequence, std::uint8_t type = 129) {
    const auto request = BuildEcho6Request(identifier, sequence);
    std::vector<std::uint8_t> reply(request.begin(), request.end());
    reply[0] = type;
    return reply;
}

TEST(AllNodesReply, OnlyAnIntactReplyToOurRequestFromOneMachineCounts) {
    // Each refused row departs from the accepted ones in one respect, so a failure points at a
    // single check. The short row holds four bytes of 0x81, which is 129: its type is right, but
    // it ends before the identifier and sequence.
    const struct {
        const char* name;
        std::vector<std::uint8_t> message;
        const char* source;
        bool counts;
    } cases[] = {
        {"a link-local machine", Reply(0x1234, 7), "fe80::b%lo", true},
        {"a global machine", Reply(0x1234, 7), "fd00::2", true},
        {"a group's source", Reply(0x1234, 7), "ff02::1%lo", false},
        {"a global group's source", Reply(0x1234, 7), "ff0e::1", false},
        {"the unspecified source", Reply(0x1234, 7), "::", false},
        {"another identifier", Reply(0x1235, 7), "fd00::2", false},
        {"another sequence", Reply(0x1234, 8), "fd00::2", false},
        {"a request, not a reply", Reply(0x1234, 7, 128), "fd00::2", false},
        {"cut short", std::vector<std::uint8_t>(4, 0x81), "fd00::2", false},
        {"an IPv4 source", Reply(0x1234, 7), "10.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Link-local texts name the card lo, because the reader refuses them without a zone; the
        // assertion keeps a failed read from being dereferenced below.
        const std::optional<NetAddress> source = ReadNetAddress(c.source);
        ASSERT_TRUE(source);
        EXPECT_EQ(IsAllNodesReply(c.message.data(), c.message.size(), *source, 0x1234, 7), c.counts);
    }
}

enum class Mode { Ping, Raw };
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Ping ? "PingSocket" : "RawSocket";
}

class AllNodes : public LabTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        // A return inside the base SetUp does not end this one, so the state is asked for before
        // the lab is changed.
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(GetParam() == Mode::Ping));
    }
    // A set makes the comparison independent of the order of arrival, but it also hides
    // duplicates, so a caller that cares about those must check the size of sources too.
    static std::set<std::string> Texts(const AllNodesAnswers& answers) {
        std::set<std::string> texts;
        for (const NetAddress& source : answers.sources) texts.insert(NetAddressText(source));
        return texts;
    }
};

INSTANTIATE_TEST_SUITE_P(Sockets, AllNodes, ::testing::Values(Mode::Ping, Mode::Raw), ModeName);

// A machine answers from the address that suits each of our sources: the
// peer from its link-local address to ours, from its global one to our
// global one; we never count as an answer ourselves.
TEST_P(AllNodes, TheLinkAnswersFromEachOfItsAddressesAndWeAreNotAmongThem) {
    const NetAddress ownLinkLocal = lab6::Address(lab6::kOwnLinkLocal);
    // The scope of our link-local address is the index of the card to ask on. Both of our
    // addresses are given as sources, and the peer is expected once for each.
    const AllNodesAnswers heard = EchoAllNodes(ownLinkLocal.scope, {lab6::Address(lab6::kOwnAddress), ownLinkLocal});
    EXPECT_TRUE(heard.echo.Available());
    EXPECT_EQ(Texts(heard), (std::set<std::string>{lab6::kPeerAddress, lab6::kPeerLinkLocal}));
    EXPECT_EQ(heard.sources.size(), 2u) << "each source once";

    // With the global source left out, the peer's global address must disappear from the answers.
    const AllNodesAnswers linkLocalOnly = EchoAllNodes(ownLinkLocal.scope, {ownLinkLocal});
    EXPECT_EQ(Texts(linkLocalOnly), std::set<std::string>{lab6::kPeerLinkLocal});
}

// Scripted replies to the group: only the one that carries our request's
// identifier and sequence counts.
TEST_P(AllNodes, RepliesOfAnotherRequestNeverCount) {
    // A default Answer is a correct, prompt reply; the first field delays it and the second spoils
    // one part of it. The late row waits 300 ms beyond kReplyTimeout.
    const struct {
        const char* name;
        std::vector<Answer> answers;
        std::set<std::string> heard;
    } cases[] = {
        {"a true reply", {Answer{}}, {lab6::kScriptAddress}},
        {"another identifier, another sequence",
         {Answer{{}, Answer::Fault::WrongIdentifier}, Answer{{}, Answer::Fault::WrongSequence}},
         {}},
        {"another type", {Answer{{}, Answer::Fault::WrongType}}, {}},
        {"a reply after the time-out", {Answer{kReplyTimeout + std::chrono::milliseconds(300)}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script captures the row by reference, which holds because the responder is destroyed
        // at the end of the same loop pass.
        lab6::Echo6Responder responder({{"ff02::1", [&](int) { return c.answers; }}});
        ASSERT_TRUE(responder.Ok());
        const NetAddress ours = lab6::Address(lab6::kScriptSide);
        // The address is read only to turn the card name rfC into its index; zero would mean no
        // card.
        const unsigned card = lab6::Address(std::string("fe80::1%rfC")).scope;
        ASSERT_NE(card, 0u);
        const AllNodesAnswers heard = EchoAllNodes(card, {ours});
        EXPECT_TRUE(heard.echo.Available());
        EXPECT_EQ(Texts(heard), c.heard);
        // Exactly one request must have arrived, so an empty result means that the replies were
        // refused, not that nothing was asked.
        EXPECT_EQ(responder.Seen("ff02::1"), 1);
    }
}

}  // namespace
