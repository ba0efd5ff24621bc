/*
 * Exercises the machine list from raw text to typed records, and then from bytes on disk to a
 * whole table. The parsing tests hand strings to ParseMachineList and compare the broadcast text,
 * each machine's fields and what the tcp:, wake:, password:, port: and via: fields came to; the
 * address readers and the UTF-8 check are also called on their own. The disk tests write files
 * into a temporary directory and read them back through ReadWholeFile or ReadMachineTable, which
 * add decoding, size and permission rules. Nearly all tests are tables of cases, so a new rule
 * usually means a new row, with its label or name telling a failure apart. No test depends on
 * another having run first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include "base/UniqueHandle.h"
#include <winioctl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ListFixtures.h"
#include "TempDir.h"
#include "inventory/MachineList.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// --- Parsing the list file's text ------------------------------------------

struct ParseCase {
    const char* label;
    // Many contents here and further down are written as adjacent literals, because a hex escape
    // takes in as many hex digits as follow: "\xbf" "a" is two bytes, while "\xbfa" would be one
    // escape too large for a char. Text holding a NUL needs the s suffix, since building a
    // std::string from a plain literal stops at the first NUL.
    std::string content;
    std::string broadcastText;
    // The machines in list order, each by its first three fields only; ports and wake fields have
    // tables of their own below.
    std::vector<Fields> machines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ParseCase. Without it a failing case would be shown as a dump of the struct's bytes instead of
// its label.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParseList : public testing::TestWithParam<ParseCase> {};

// Compares the whole vector at once, so a missing, surplus or reordered machine fails just as a
// wrong field does.
TEST_P(ParseList, GivesBroadcastTextAndMachines) {
    const auto& c = GetParam();
    const ParsedList parsed = ParseMachineList(c.content);
    EXPECT_EQ(parsed.broadcastText, c.broadcastText);
    EXPECT_EQ(FieldsOf(parsed.machines), c.machines);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseList,
    testing::Values(
        ParseCase{"documented example",
                  "#broadcast address of the local network\n192.168.1.255\n#name,MAC,IP\n"
                  "office-pc,00:1A:2B:3C:4D:5E,192.168.1.20\nnas,00-1A-2B-3C-4D-5F,192.168.1.30\n",
                  "192.168.1.255",
                  {{"office-pc", "00:1A:2B:3C:4D:5E", "192.168.1.20"},
                   {"nas", "00-1A-2B-3C-4D-5F", "192.168.1.30"}}},
        ParseCase{"last line without line feed", "10.0.0.255\na,m,1.1.1.1", "10.0.0.255",
                  {{"a", "m", "1.1.1.1"}}},
        ParseCase{"comments before between and after do not shift the numbering",
                  "#x\n#y\n10.0.0.255\n#z\na,m,1\n#\nb,n,2\n#end", "10.0.0.255",
                  {{"a", "m", "1"}, {"b", "n", "2"}}},
        ParseCase{"forgotten broadcast line", "pc1,00:11:22:33:44:55,10.0.0.5\npc2,mac2,10.0.0.6\n",
                  "10.0.0.5", {{"pc2", "mac2", "10.0.0.6"}}},
        ParseCase{"label in front of the broadcast address", "broadcast, 192.168.1.255\na,m,i\n",
                  " 192.168.1.255", {{"a", "m", "i"}}},
        ParseCase{"address then a second field", "192.168.1.255,9\n", "9", {}},
        ParseCase{"trailing comma on the broadcast line adds no field", "x,10.1.2.255,\n",
                  "10.1.2.255", {}},
        ParseCase{"empty first line leaves the broadcast text empty", "\na,m,i\n", "",
                  {{"a", "m", "i"}}},
        ParseCase{"blanks before # make no comment", "  #not a comment\na,m,i\n",
                  "  #not a comment", {{"a", "m", "i"}}},
        ParseCase{"fourth and later fields ignored", "b\na,m,i,extra,more\n", "b", {{"a", "m", "i"}}},
        ParseCase{"name and MAC kept exactly, blanks around the address dropped",
                  "b\n Office PC ,  Aa:bB , 10.0.0.1 \n", "b", {{" Office PC ", "  Aa:bB ", "10.0.0.1"}}},
        ParseCase{"a spreadsheet's blanks after the commas",
                  "192.168.1.255\noffice-pc, 00:1A:2B:3C:4D:5E, 192.168.1.20\n", "192.168.1.255",
                  {{"office-pc", " 00:1A:2B:3C:4D:5E", "192.168.1.20"}}},
        ParseCase{"lines with fewer than three fields make no machine",
                  "b\n\n   \none\na,b\na,b,\nok,m,i\n", "b", {{"ok", "m", "i"}}},
        ParseCase{"two commas in a row give an empty field", "b\na,,i\nc,,,\n", "b",
                  {{"a", "", "i"}, {"c", "", ""}}},
        ParseCase{"duplicates are independent records", "b\nx,m,i\nx,m,i\n", "b",
                  {{"x", "m", "i"}, {"x", "m", "i"}}},
        ParseCase{"bytes outside ASCII and NUL kept", "b\n\xe9t\xe9\0x,m,i\n"s, "b",
                  {{"\xe9t\xe9\0x"s, "m", "i"}}},
        ParseCase{"a byte-order mark is skipped, so the first comment stays a comment",
                  "\xef\xbb\xbf#c\n10.0.0.255\na,m,i\n", "10.0.0.255", {{"a", "m", "i"}}},
        ParseCase{"a byte-order mark before the broadcast line", "\xef\xbb\xbf" "10.0.0.255\na,m,i\n", "10.0.0.255",
                  {{"a", "m", "i"}}},
        ParseCase{"only a byte-order mark at the very start is skipped", "b\n\xef\xbb\xbf" "a,m,i\n", "b",
                  {{"\xef\xbb\xbf" "a", "m", "i"}}},
        ParseCase{"a TCP field is a fourth field like any other to the first three",
                  "b\npc,m,10.0.0.1,tcp:3389\n", "b", {{"pc", "m", "10.0.0.1"}}},
        ParseCase{"empty content", "", "", {}},
        ParseCase{"comments only", "#a\n#b\n", "", {}}));

// "TCP:22" and "tcp: 22" were once silently no field at all: the key is
// read in any case and blanks around key and value are dropped.
TEST(TcpField, TheKeyInAnyCaseAndAPortWithBlanksAroundIt) {
    // Port 0 stands for "no port named", which is why "tcp:0" and plain text such as "comment"
    // expect the same result. Too large a number must give 0 and not wrap: 99999 cut to 16 bits
    // would be 34463, a valid but wrong port. Leading zeros carry no weight, so "tcp:00000000022"
    // is 22 although it has more digits than 65535.
    const struct {
        const char* field;
        std::uint16_t port;
    } cases[] = {
        {"tcp:3389", 3389}, {"tcp:1", 1},       {"tcp:65535", 65535}, {"tcp:65536", 0}, {"tcp:0", 0},
        {"tcp:022", 22},    {"tcp:", 0},        {"TCP:22", 22},       {"tcp: 22", 22},  {"tcp:22 ", 22},
        {" tcp:22", 22},    {"\ttcp:22\t ", 22}, {"tcp:2 2", 0},       {"Tcp : 22", 22}, {"tcp:00000000022", 22},
        {"tcp:+22", 0},     {"tcp:-1", 0},      {"udp:22", 0},        {"22", 0},        {"tcp:123456", 0},
        {"comment", 0},     {"tcp:99999", 0},   {"xtcp:22", 0},       {"tcp 22", 0},    {"tcp:ssh", 0},
    };
    // The quotes around the field make blanks and tabs at its ends visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(ParseTcpField(c.field), c.port) << '"' << c.field << '"';

    // The same rules seen through whole lines: the field may follow another one ("office,tcp:22"),
    // a trailing comma does it no harm ("tcp:80,"), and a port with something stuck to it
    // ("tcp:22x") leaves the machine in the list with port 0.
    const ParsedList parsed =
        ParseMachineList("b\nrdp,m,10.0.0.1,tcp:3389\nplain,m,10.0.0.2\nnote,m,10.0.0.3,office,tcp:22\n"
                         "odd,m,10.0.0.4,tcp:22x\ntrailing,m,10.0.0.5,tcp:80,\nblank,m,10.0.0.6, tcp:22 \n");
    // ASSERT and not EXPECT, because the loop below indexes six machines and would read past the
    // end of a shorter vector. The other tests guard their loops in the same way.
    ASSERT_EQ(parsed.machines.size(), 6u);
    // A tcp: field may stand anywhere after the address.
    const std::uint16_t ports[] = {3389, 0, 22, 0, 80, 22};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(parsed.machines[i].tcpPort, ports[i]) << parsed.machines[i].name;
}

// A tcp: field that names no port is kept as written, so that it can be
// told at load with its machine's name; a later one that names a port wins,
// as it always did.
TEST(TcpField, OneThatNamesNoPortIsKeptToBeTold) {
    // In "tcp:x,tcp:22" the second field supplies the port and also clears the complaint about the
    // first, so the machine ends with 22 and no bad text. The kept text is the value alone,
    // without its key and outer blanks: " TCP: ssh " leaves "ssh".
    const ParsedList parsed = ParseMachineList(
        "b\n"
        "high,m,10.0.0.1,tcp:65536\n"
        "word,m,10.0.0.2, TCP: ssh \n"
        "empty,m,10.0.0.3,tcp:\n"
        "later,m,10.0.0.4,tcp:x,tcp:22\n"
        "fine,m,10.0.0.5,Tcp: 22\n"
        "other,m,10.0.0.6,office,udp:22\n");
    const struct {
        std::uint16_t port;
        // An empty string and nullopt mean different things here: "tcp:" was written and names
        // nothing, so it is kept as "", while "udp:22" is no tcp: field at all and leaves nullopt.
        std::optional<std::string> bad;
    } expected[] = {{0, "65536"}, {0, "ssh"}, {0, ""}, {22, std::nullopt}, {22, std::nullopt}, {0, std::nullopt}};
    ASSERT_EQ(parsed.machines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(parsed.machines[i].tcpPort, expected[i].port) << parsed.machines[i].name;
        EXPECT_EQ(parsed.machines[i].badTcpText, expected[i].bad) << parsed.machines[i].name;
    }
}

// Each machine's address is read once, as the list loads, by the machine
// grammar (inventory/Ipv4.h); the text stays as written for display.
TEST(MachineAddress, IsReadAtLoadAndTheTextKept) {
    const ParsedList parsed = ParseMachineList(
        "10.0.0.255\n"
        "plain,m, 10.0.0.1 \n"
        "padded,m,10.88.0.010\n"
        "hex,m,0x0a000001\n"
        "short,m,127.1\n"
        "name,m,h1.example\n"
        "all ones,m,255.255.255.255\n"
        "empty,m, ,x\n");
    const struct {
        const char* ip;
        std::optional<Ipv4Bytes> address;
    } expected[] = {
        {"10.0.0.1", Ipv4Bytes{10, 0, 0, 1}},     {"10.88.0.010", Ipv4Bytes{10, 88, 0, 10}},
        {"0x0a000001", Ipv4Bytes{10, 0, 0, 1}},   {"127.1", Ipv4Bytes{127, 0, 0, 1}},
        {"h1.example", std::nullopt},             {"255.255.255.255", std::nullopt},
        {"", std::nullopt},
    };
    ASSERT_EQ(parsed.machines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Machine& m = parsed.machines[i];
        EXPECT_EQ(m.ip, expected[i].ip) << m.name;
        // The optional address is turned into an optional of its bytes, so that "no address" and
        // "wrong address" can both be compared with the table in one expression.
        EXPECT_EQ(m.address ? std::optional(m.address->Bytes()) : std::nullopt, expected[i].address) << m.name;
        // Target() must carry over both the address read at load and the text as written, so that
        // whoever uses the target need not parse the text again.
        EXPECT_EQ(m.Target().address, m.address) << m.name;
        EXPECT_EQ(m.Target().ip, m.ip) << m.name;
    }
}

// An address with a colon is IPv6, read by the system's own reader
// strictly: one machine's address for the third field, a group too for
// wake:; the zone kept as written, since its card is looked for only when
// the address is used.
TEST(Ipv6Host, ReadStrictlyByTheSystemsReader) {
    const Ipv6Bytes doc{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Ipv6Bytes linkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Ipv6Bytes uniqueLocal{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
    const Ipv6Bytes loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const struct {
        const char* name;
        const char* text;
        // Two verdicts per text, because the two readers differ on groups: ff02::1 is refused as a
        // machine's address but accepted for a wake: field. In the other rows both readers agree.
        Ipv6Refusal machine;  // as a machine's address
        Ipv6Refusal wake;     // as a wake: field's
        // Compared only where the wake: reader accepts the text, so the {} in refused rows is a
        // filler and not an expected value. The exact bytes show that different spellings meet:
        // "2001:db8::1" and "2001:0db8:0:0:0:0:0:1" share the same expectation.
        Ipv6Bytes bytes;
        const char* zone;
    } cases[] = {
        {"global", "2001:db8::1", Ipv6Refusal::None, Ipv6Refusal::None, doc, ""},
        {"global written long", "2001:0db8:0:0:0:0:0:1", Ipv6Refusal::None, Ipv6Refusal::None, doc, ""},
        {"unique-local", "fd00::20", Ipv6Refusal::None, Ipv6Refusal::None, uniqueLocal, ""},
        {"loopback", "::1", Ipv6Refusal::None, Ipv6Refusal::None, loopback, ""},
        {"link-local with a card's name", "fe80::1%eth0", Ipv6Refusal::None, Ipv6Refusal::None, linkLocal, "eth0"},
        {"link-local with an index", "fe80::1%12", Ipv6Refusal::None, Ipv6Refusal::None, linkLocal, "12"},
        {"link-local without zone", "fe80::1", Ipv6Refusal::None, Ipv6Refusal::None, linkLocal, ""},
        {"all-nodes: a group, no machine", "ff02::1", Ipv6Refusal::NoMachine, Ipv6Refusal::None, kAllNodes, ""},
        {"all-nodes on one card", "ff02::1%eth1", Ipv6Refusal::NoMachine, Ipv6Refusal::None, kAllNodes, "eth1"},
        {"unspecified", "::", Ipv6Refusal::NoMachine, Ipv6Refusal::NoMachine, {}, ""},
        {"IPv4-mapped", "::ffff:10.0.0.1", Ipv6Refusal::Ipv4Mapped, Ipv6Refusal::Ipv4Mapped, {}, ""},
        {"IPv4-mapped in hex", "::ffff:a00:1", Ipv6Refusal::Ipv4Mapped, Ipv6Refusal::Ipv4Mapped, {}, ""},
        {"IPv4-compatible", "::10.0.0.1", Ipv6Refusal::Ipv4Compatible, Ipv6Refusal::Ipv4Compatible, {}, ""},
        {"zone on a global address", "2001:db8::1%eth0", Ipv6Refusal::ZoneOnGlobal, Ipv6Refusal::ZoneOnGlobal, {}, ""},
        {"empty zone", "fe80::1%", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"blank in the zone", "fe80::1%eth 0", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"two zones", "fe80::1%eth0%1", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"two double colons", "2001::db8::1", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"five hex digits", "2001:0db80::1", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"a group too many", "1:2:3:4:5:6:7:8:9", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"brackets", "[2001:db8::1]", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"a port after it", "2001:db8::1:9:", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"blank inside", "2001:db8:: 1", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
        {"a letter past f", "2001:db8::g", Ipv6Refusal::NotIpv6, Ipv6Refusal::NotIpv6, {}, ""},
    };
    for (const auto& c : cases) {
        const Ipv6Reading machine = ReadIpv6MachineAddress(c.text);
        const Ipv6Reading wake = ReadIpv6WakeAddress(c.text);
        EXPECT_TRUE(LooksIpv6(c.text)) << c.name;
        EXPECT_EQ(machine.refusal, c.machine) << c.name;
        EXPECT_EQ(wake.refusal, c.wake) << c.name;
        // An address and a refusal exclude each other: a reading holds an address exactly when its
        // refusal is None. This is checked for both readers, so callers may test either one.
        EXPECT_EQ(machine.address.has_value(), c.machine == Ipv6Refusal::None) << c.name;
        EXPECT_EQ(wake.address.has_value(), c.wake == Ipv6Refusal::None) << c.name;
        if (wake.address) {
            EXPECT_EQ(wake.address->bytes, c.bytes) << c.name;
            EXPECT_EQ(wake.address->zone, c.zone) << c.name;
            // Written back in the system's short form, the zone as written.
            EXPECT_EQ(ReadIpv6WakeAddress(Ipv6Text(*wake.address)).address, wake.address) << c.name;
        }
    }
    EXPECT_EQ(Ipv6Text(Ipv6Host{linkLocal, "eth0"}), "fe80::1%eth0");
    EXPECT_EQ(Ipv6Text(doc), "2001:db8::1");
    for (const char* ipv4 : {"10.0.0.1", "127.1", "h1.example", "", "10.0.0.1:80"})
        EXPECT_FALSE(LooksIpv6(ipv4)) << ipv4;
}

// IPv6 machines stand in the list beside IPv4 ones: each read by its own
// family's reader, a wake: field of either family, and a list of IPv6
// machines alone needs no broadcast line.
TEST(Ipv6Host, MachinesAndWakeFieldsOfEitherFamily) {
    // Ipv6() tells which family the text was written in, not whether it was readable. The "mapped"
    // and "group" machines therefore expect true with no address in either family, which keeps
    // them apart from an IPv4 machine. The last row's wake: field puts a zone on a global address
    // and is refused, while the machine's own address fd00::3 stays usable.
    const ParsedList parsed = ParseMachineList(
        "10.0.0.255\n"
        "v4,m,10.0.0.1\n"
        "global,m, 2001:db8::1 \n"
        "link,m,fe80::1%eth0,wake:ff02::1%eth0\n"
        "mapped,m,::ffff:10.0.0.1\n"
        "group,m,ff02::1\n"
        "v6 wake,m,10.0.0.2,wake:2001:db8::2\n"
        "bad v6 wake,m,fd00::3,wake:2001:db8::2%eth0\n");
    EXPECT_EQ(parsed.broadcastText, "10.0.0.255");
    const struct {
        bool ipv6;
        bool v4;
        std::optional<std::string> address6;
        std::optional<std::string> wake6;
        bool wake4;
    } expected[] = {
        {false, true, std::nullopt, std::nullopt, false},
        {true, false, "2001:db8::1", std::nullopt, false},
        {true, false, "fe80::1%eth0", "ff02::1%eth0", false},
        {true, false, std::nullopt, std::nullopt, false},
        {true, false, std::nullopt, std::nullopt, false},
        {false, true, std::nullopt, "2001:db8::2", false},
        {true, false, "fd00::3", std::nullopt, false},
    };
    ASSERT_EQ(parsed.machines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Machine& m = parsed.machines[i];
        EXPECT_EQ(m.Ipv6(), expected[i].ipv6) << m.name;
        EXPECT_EQ(m.address.has_value(), expected[i].v4) << m.name;
        EXPECT_EQ(m.address6 ? std::optional(Ipv6Text(*m.address6)) : std::nullopt, expected[i].address6) << m.name;
        EXPECT_EQ(m.wakeAddress6 ? std::optional(Ipv6Text(*m.wakeAddress6)) : std::nullopt, expected[i].wake6)
            << m.name;
        EXPECT_EQ(m.wakeAddress.has_value(), expected[i].wake4) << m.name;
        // The probe gets what the list read.
        EXPECT_EQ(m.Target().address6, m.address6) << m.name;
        // A target counts as probed when either family gave an address, so a machine whose address
        // was refused stays in the list without being probed.
        EXPECT_EQ(m.Target().Probed(), m.address || m.address6) << m.name;
    }
    // A target built straight from text reads it by the same rules as the list. The extra
    // parentheses around Ipv6Host are needed: the preprocessor does not treat braces as grouping,
    // and the commas inside them would split the macro's arguments.
    EXPECT_EQ(ProbeTarget("fe80::1%eth0", 22).address6, (Ipv6Host{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "eth0"}));
    EXPECT_FALSE(ProbeTarget("::ffff:10.0.0.1", 0).Probed());
}

TEST(Ipv6Host, AListOfIpv6MachinesNeedsNoBroadcastLine) {
    // What decides is whether the third field of the first line reads as one IPv6 machine's
    // address. "a,m,fd00::1" does, so the line stays a machine and the broadcast text is empty.
    // "a,m,ff02::1" names a group, so the line is used up as the broadcast line, its last field
    // "ff02::1" becomes the text and only b is left.
    const struct {
        const char* name;
        const char* content;
        const char* broadcastText;
        std::vector<std::string> machines;
    } cases[] = {
        {"first line an IPv6 machine's", "#name,MAC,IP\na,m,fd00::1\nb,m,fe80::2%eth0\n", "", {"a", "b"}},
        {"a broadcast line before IPv6 machines", "255.255.255.255\na,m,fd00::1\n", "255.255.255.255", {"a"}},
        // As it always was: the broadcast line forgotten, the first IPv4
        // machine's address stands for it.
        {"first line an IPv4 machine's", "a,m,10.0.0.1\nb,m,fd00::1\n", "10.0.0.1", {"b"}},
        // A first line that names no IPv6 machine stays the broadcast line.
        {"first line a group's", "a,m,ff02::1\nb,m,fd00::1\n", "ff02::1", {"b"}},
    };
    for (const auto& c : cases) {
        const ParsedList parsed = ParseMachineList(c.content);
        EXPECT_EQ(parsed.broadcastText, c.broadcastText) << c.name;
        std::vector<std::string> names;
        for (const Machine& m : parsed.machines) names.push_back(m.name);
        EXPECT_EQ(names, c.machines) << c.name;
    }
}

// A wake: field sends that machine's packet elsewhere: another subnet's
// broadcast address, or the machine's own address behind a router.
TEST(WakeField, NamesAnAddressOrNothingInAnyOrderWithTcp) {
    // With two wake: fields the first one counts, so "first" keeps 192.168.2.255. That differs
    // from tcp:, where a later field that names a port replaces one that names none. The key has
    // to match in full: "wakeup:" is an ordinary field and is ignored.
    const ParsedList parsed = ParseMachineList(
        "10.0.0.255\n"
        "plain,m,10.0.0.1\n"
        "other,m,192.168.2.20,wake:192.168.2.255\n"
        "both,m,192.168.2.21, tcp:22 , wake: 192.168.2.255 \n"
        "first,m,192.168.2.22,wake:192.168.2.255,wake:10.0.0.255\n"
        "typo,m,192.168.2.23,wake:192.168.2.256\n"
        "empty,m,192.168.2.24,wake:\n"
        "Wake,m,192.168.2.25,Wake:192.168.2.255\n"
        "upper,m,192.168.2.26, WAKE : 10.78.0.255 \n"
        "other,m,192.168.2.27,wakeup:10.78.0.255\n");
    const struct {
        std::optional<std::string> text;
        std::optional<Ipv4Bytes> address;
        std::uint16_t tcp;
    } expected[] = {
        {std::nullopt, std::nullopt, 0},
        {"192.168.2.255", Ipv4Bytes{192, 168, 2, 255}, 0},
        {"192.168.2.255", Ipv4Bytes{192, 168, 2, 255}, 22},
        {"192.168.2.255", Ipv4Bytes{192, 168, 2, 255}, 0},
        {"192.168.2.256", std::nullopt, 0},
        {"", std::nullopt, 0},
        // A WAKE: typo once sent the packet to the broadcast line's network.
        {"192.168.2.255", Ipv4Bytes{192, 168, 2, 255}, 0},
        {"10.78.0.255", Ipv4Bytes{10, 78, 0, 255}, 0},
        {std::nullopt, std::nullopt, 0},
    };
    ASSERT_EQ(parsed.machines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Machine& m = parsed.machines[i];
        EXPECT_EQ(m.wakeText, expected[i].text) << m.name;
        EXPECT_EQ(m.wakeAddress, expected[i].address) << m.name;
        EXPECT_EQ(m.tcpPort, expected[i].tcp) << m.name;
    }
}

// The password:, port: and via: fields, read as tcp: and wake: are: the key
// in any case, blanks around key and value; a value that names nothing is
// kept to be told (the password's never, not even as written).
TEST(WakeFields, ATableOfFieldTexts) {
    const WakePassword six{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6};
    const WakePassword sixLower{{0xaa, 0x0b, 0xcc, 0x0d, 0xee, 0x0f}, 6};
    const WakePassword four{{192, 168, 1, 1, 0, 0}, 4};
    struct Case {
        const char* name;
        std::string fields;
        std::optional<WakePassword> password;
        bool badPassword;
        // 9 is the port when no port: field gives a usable one, so it is also expected wherever
        // badPort is set.
        std::uint16_t port;
        std::optional<std::string> badPort;
        WakeVia via;
        std::optional<std::string> badVia;
    };
    // For password: and port: the first field counts even when it is bad: ",port:x,port:7" stays
    // at 9 with "x" kept as the bad text. A password takes six hex bytes, where one digit will do
    // ("b" is 0x0b), or four full decimal parts; the short form 192.168.257, which an address
    // grammar could accept, is refused here. In a bad via: only the value is kept, as in "ether:"
    // for a missing card name. The name refused as too long has 16 characters; Linux allows an
    // interface name 15.
    const Case cases[] = {
        {"none", "", std::nullopt, false, 9, std::nullopt, {}, std::nullopt},
        {"six bytes with colons", ",password:11:22:33:44:55:66", six, false, 9, std::nullopt, {}, std::nullopt},
        {"six bytes with dashes, one digit, lower case", ",password:aa-b-cc-d-ee-f", sixLower, false, 9, std::nullopt, {},
         std::nullopt},
        {"four bytes as an address", ",password:192.168.1.1", four, false, 9, std::nullopt, {}, std::nullopt},
        {"key in any case, blanks around", ", PassWord : 192.168.1.1 ", four, false, 9, std::nullopt, {},
         std::nullopt},
        {"five bytes", ",password:11:22:33:44:55", std::nullopt, true, 9, std::nullopt, {}, std::nullopt},
        {"a short address form", ",password:192.168.257", std::nullopt, true, 9, std::nullopt, {}, std::nullopt},
        {"an empty password", ",password:", std::nullopt, true, 9, std::nullopt, {}, std::nullopt},
        {"the first password counts", ",password:1.2.3.4,password:x", WakePassword{{1, 2, 3, 4, 0, 0}, 4}, false, 9,
         std::nullopt, {}, std::nullopt},
        {"port 7", ",port:7", std::nullopt, false, 7, std::nullopt, {}, std::nullopt},
        {"port with blanks and zeros", ", PORT : 0065535 ", std::nullopt, false, 65535, std::nullopt, {},
         std::nullopt},
        {"port 0", ",port:0", std::nullopt, false, 9, "0", {}, std::nullopt},
        {"port 65536", ",port:65536", std::nullopt, false, 9, "65536", {}, std::nullopt},
        {"port by name", ",port:discard", std::nullopt, false, 9, "discard", {}, std::nullopt},
        {"the first port counts", ",port:x,port:7", std::nullopt, false, 9, "x", {}, std::nullopt},
        {"frame", ",via:ether", std::nullopt, false, 9, std::nullopt, {true, ""}, std::nullopt},
        {"frame in any case with blanks", ", VIA : Ether ", std::nullopt, false, 9, std::nullopt, {true, ""},
         std::nullopt},
        {"frame out of a card", ",via:ether:eth0", std::nullopt, false, 9, std::nullopt, {true, "eth0"},
         std::nullopt},
        {"frame out of a card, blanks", ",via: ether : enp3s0 ", std::nullopt, false, 9, std::nullopt,
         {true, "enp3s0"}, std::nullopt},
        {"udp is no way", ",via:udp", std::nullopt, false, 9, std::nullopt, {}, "udp"},
        {"no card's name", ",via:ether:", std::nullopt, false, 9, std::nullopt, {}, "ether:"},
        {"a card's name too long", ",via:ether:abcdefghijklmnop", std::nullopt, false, 9, std::nullopt, {},
         "ether:abcdefghijklmnop"},
        {"a card's name with a slash", ",via:ether:a/b", std::nullopt, false, 9, std::nullopt, {}, "ether:a/b"},
        {"all three, any order, with tcp and wake",
         ",port:7, tcp:22 ,via:ether:eth1,wake:10.0.0.255,password:11:22:33:44:55:66", six, false, 7, std::nullopt,
         {true, "eth1"}, std::nullopt},
        {"look-alikes mean nothing", ",passwd:1.2.3.4,ports:7,via-ether", std::nullopt, false, 9, std::nullopt, {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        // The fields are joined straight onto the address, so each non-empty text in the table has
        // to bring its own leading comma. Every case parses a fresh list of one machine, and
        // nothing carries over between rows.
        const ParsedList parsed = ParseMachineList("10.0.0.255\npc,02:00:00:00:00:01,10.0.0.1" + c.fields + "\n");
        ASSERT_EQ(parsed.machines.size(), 1u) << c.name;
        const Machine& m = parsed.machines[0];
        EXPECT_EQ(m.password, c.password) << c.name;
        EXPECT_EQ(m.badPassword, c.badPassword) << c.name;
        EXPECT_EQ(m.wakePort, c.port) << c.name;
        EXPECT_EQ(m.badPortText, c.badPort) << c.name;
        EXPECT_EQ(m.via, c.via) << c.name;
        EXPECT_EQ(m.badViaText, c.badVia) << c.name;
        // The summary flag must be set as soon as one of the three fields is bad. In this
        // expression the two optionals count as true when they hold a value, even an empty string.
        EXPECT_EQ(m.BadWakeField(), c.badPassword || c.badPort || c.badVia) << c.name;
    }
}

TEST(Utf8, WellFormedOrNot) {
    // The refused rows cover different ways to be malformed. C0 AF spells "/" (0x2F) in two bytes
    // where one is enough, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
    // U+110000, one past the last code point. A check that looked only at lead and continuation
    // bytes would let the last two through.
    const struct {
        const char* label;
        std::string text;
        bool utf8;
    } cases[] = {
        {"ASCII", "pc,00:11:22:33:44:55,10.0.0.1", true},
        {"accented names", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"a byte-order mark", "\xef\xbb\xbf" "a", true},
        {"Windows-1252 \xe9", "caf\xe9", false},
        {"a lead byte at the end", "a\xc3", false},
        {"an overlong slash", "\xc0\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a stray continuation byte", "\x80", false},
        {"NUL is ASCII", "a\0b"s, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.label;
}

// --- Files on disk -----------------------------------------------------------

using ListFileTest = TempDirTest;

#ifndef _WIN32
// As ssh judges a key file: others may read it, or a group that is not the
// owner's own; the owner alone, or with the owner's own group, is fine.
TEST_F(ListFileTest, ReadableByOthersAsItsModeAndGroupSay) {
    const std::string path = "passwords.txt";
    std::ofstream(path) << "10.0.0.255\npc,02:00:00:00:00:01,10.0.0.1,password:1.2.3.4\n";
    struct stat own {};
    ASSERT_EQ(::stat(path.c_str(), &own), 0);
    // The next group number need not exist in the system's group database, since chown takes any
    // number. Giving a file to a group the caller does not belong to needs root, which is what the
    // message at the chown below says.
    const gid_t ownersGroup = own.st_gid, anotherGroup = own.st_gid + 1;
    // Mode and group have to be judged together. 0640 is fine with the owner's own group and not
    // with another; 0600 is fine with any group, as the group has no read bit; 0604 lets everyone
    // read, whatever the group is.
    const struct {
        const char* label;
        mode_t mode;
        gid_t group;
        bool others;
    } cases[] = {
        {"owner alone", 0600, ownersGroup, false},
        {"the owner's own group", 0640, ownersGroup, false},
        {"another group", 0640, anotherGroup, true},
        {"everyone", 0604, ownersGroup, true},
        {"another group that may not read", 0600, anotherGroup, false},
    };
    for (const auto& c : cases) {
        // Group and mode are both set anew for each case, so a row does not inherit anything from
        // the one before it.
        ASSERT_EQ(::chown(path.c_str(), own.st_uid, c.group), 0) << "the tests run as root";
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const std::optional<MachineTable> table = ReadMachineTable(path);
        ASSERT_TRUE(table.has_value()) << c.label;
        EXPECT_EQ(table->readableByOthers, c.others) << c.label;
        // Holds in every case, as the content stays the same: the password is found whether or not
        // others may read the file, and the two facts are reported separately.
        EXPECT_TRUE(table->HoldsPasswords());
    }
}
#endif

TEST_F(ListFileTest, ReadWholeFileDropsCarriageReturnsAndStopsAtEndOfFileByte) {
    // A carriage return is dropped wherever it stands, not only before a line feed: "b\rc\r"
    // becomes "bc". The byte 0x1A ends the text and is itself left out, so "a\nb\x1a\nrest\n"
    // gives "a\nb". An empty file gives an empty string, which is a result and not a failure to
    // read.
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"CR LF and lone CR", "a\r\nb\rc\r", "a\nbc"},
        {"0x1A ends the data", "a\nb\x1a\nrest\n", "a\nb"},
        {"0x1A first", "\x1a" "a,b,c", ""},
        {"NUL and high bytes kept", "x\0\xff\x80y"s, "x\0\xff\x80y"s},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        const auto path = Write("list", c.bytes);
        EXPECT_EQ(ReadWholeFile(path), c.text) << c.label;
    }
}

// UTF-16 as Notepad saves it ("Unicode", "UTF-16 BE"), one text unit per
// two bytes; before, every zero byte went into the names.
std::string Utf16(std::u16string_view text, bool little) {
    // The byte-order mark comes first, then each unit split into two bytes in the order the mark
    // announces: U+043B becomes 3B 04 in little endian and 04 3B in big endian. Characters above
    // U+FFFF need no special care, because the u16 literal already holds them as two surrogate
    // units.
    std::string bytes = little ? "\xff\xfe" : "\xfe\xff";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

TEST_F(ListFileTest, AUtf16ListWithItsMarkIsReadAsItsTextInUtf8) {
    // The names are picked for their encodings: Cyrillic letters take two bytes each in UTF-8,
    // U+0D1A takes three, and U+1F5A5 is a surrogate pair in UTF-16 and four bytes in UTF-8. The
    // CR LF line ends show that carriage returns are still dropped once the text is decoded.
    const std::u16string list =
        u"#saved by Notepad\r\n192.168.1.255\r\n\u043b\u0430\u0431-pc,00:1A:2B:3C:4D:5E,192.168.1.20\r\n"
        u"\U0001F5A5,00:1A:2B:3C:4D:5F,192.168.1.21\r\n\u0d1a,00:1A:2B:3C:4D:60,192.168.1.22\r\n";
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "UTF-16 LE" : "UTF-16 BE");
        const auto table = ReadMachineTable(Write("unicode.txt", Utf16(list, little)));
        ASSERT_TRUE(table.has_value());
        // The file's bytes are full of zeros, as each ASCII character brings one, so this holds
        // only if the check for zero bytes looks at the decoded text.
        EXPECT_FALSE(table->notText);
        EXPECT_TRUE(table->namesUtf8);
        EXPECT_EQ(table->broadcastText, "192.168.1.255") << "the comment stays a comment";
        ASSERT_EQ(table->machines.size(), 3u);
        EXPECT_EQ(table->machines[0].name, "\xd0\xbb\xd0\xb0\xd0\xb1-pc");
        EXPECT_EQ(table->machines[0].mac, "00:1A:2B:3C:4D:5E");
        EXPECT_EQ(table->machines[0].ip, "192.168.1.20");
        EXPECT_EQ(table->machines[1].name, "\xf0\x9f\x96\xa5") << "a pair of surrogates is one character";
        // U+0D1A holds the bytes 0x0D and 0x1A, which the text-mode rules
        // would drop and end at, were they applied to the bytes.
        EXPECT_EQ(table->machines[2].name, "\xe0\xb4\x9a");
    }
    // These call the converter directly, without a file. EF BF BD is U+FFFD, the replacement
    // character, and it stands for just the broken part: in the first row the units 0061, D800,
    // 0062 give "a", U+FFFD, "b", so the unit after the lone surrogate is not swallowed. A single
    // byte left at the end becomes U+FFFD too.
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } odd[] = {
        {"a high surrogate alone", "\xff\xfe" "a\0\x00\xd8" "b\0"s, "a\xef\xbf\xbd" "b"},
        {"a low surrogate alone", "\xfe\xff\xdc\x00\0a"s, "\xef\xbf\xbd" "a"},
        {"an odd last byte", "\xff\xfe" "a\0b"s, "a\xef\xbf\xbd"},
        {"the mark alone", "\xff\xfe", ""},
        {"no mark: bytes as they are", "a\0b\xfe"s, "a\0b\xfe"s},
    };
    for (const auto& c : odd) EXPECT_EQ(Utf8FromUtf16List(c.bytes), c.text) << c.label;
}

// UTF-16 without its mark (or no text at all) would send packets to
// garbage: the list says it is none.
TEST_F(ListFileTest, ZeroBytesWithoutAUtf16MarkMakeNoList) {
    // substr(2) cuts off the two bytes of the mark and leaves valid UTF-16 that nothing announces
    // as such. The table is still returned, with notText set, so a caller has to look at that flag
    // as well as at the optional. The plain text list after it is the counterpart that must not be
    // flagged.
    std::string unmarked = Utf16(u"192.168.1.255\r\npc,00:1A:2B:3C:4D:5E,192.168.1.20\r\n", true).substr(2);
    const auto table = ReadMachineTable(Write("unmarked.txt", unmarked));
    ASSERT_TRUE(table.has_value());
    EXPECT_TRUE(table->notText);
    const auto text = ReadMachineTable(Write("text.txt", "192.168.1.255\npc,00:1A:2B:3C:4D:5E,192.168.1.20\n"));
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->notText);
}

TEST_F(ListFileTest, ReadWholeFileGivesNothingForWhatCannotBeOpened) {
    fs::create_directory(dir_ / "a-directory");
    const WaitingPipe pipe(dir_ / "a-fifo");  // must not block waiting for a writer
    ASSERT_TRUE(pipe.Made());
    // Sparse files: no disk used, but reserving their size once ran out of
    // memory ("std::bad_alloc").
    Resize(Write("a-terabyte-of-holes", ""), 1ull << 40);
    // One byte over the bound, paired with the file of exactly the bound below; together they fix
    // the comparison, so that an off-by-one in either direction fails.
    Resize(Write("just-too-large", ""), kMaxListFileSize + 1);
    // Each name has to give nullopt, not an empty string, since an empty string is what an empty
    // file gives. The names cover a missing file, things that are no regular files (a directory, a
    // pipe, the null device) and regular files above the bound.
    for (const std::string path :
         {"no-such-file", "a-directory", pipe.Path().c_str(), kNullDevice, "a-terabyte-of-holes", "just-too-large"})
        EXPECT_FALSE(ReadWholeFile(path).has_value()) << path << " was read";

    Resize(Write("largest", "b\n"), kMaxListFileSize);
    const auto largest = ReadWholeFile("largest");
    ASSERT_TRUE(largest.has_value()) << "a list at the bound is read";
    // The file is "b\n" followed by zeros. It holds no carriage return and no 0x1A, so nothing is
    // dropped or cut, and the text must be exactly as long as the file.
    EXPECT_EQ(largest->size(), kMaxListFileSize);
}

}  // namespace
