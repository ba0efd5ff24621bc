// rousefleet --check run for real inside the private test network (see
// TestNet.h), where this computer has several cards, a router with a
// route of its own and, for these tests, a default route: one case per
// reason the system's cards, routes and neighbour table feed. The program
// runs in the lab's namespace and sends nothing.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LabCapture.h"
#include "LabLinks.h"
#include "TestNet.h"

namespace {

// The program on `list`, its standard output kept, its errors shown.
labcapture::Ran Check(const std::filesystem::path& folder, const std::string& list) {
    // The list goes into the test's own folder, which TearDown removes whole, so nothing has to
    // delete the file here.
    const std::filesystem::path listFile = folder / "list.txt";
    // The stream is a temporary that is closed at the end of this statement, so the whole list is
    // written before the program opens it. Binary mode writes the bytes as given, which leaves the
    // line ends to the case.
    std::ofstream(listFile, std::ios::binary) << list;
    return labcapture::RunProgram(folder, {ROUSEFLEET_BINARY, "--check", "--list", listFile.string()},
                                  labcapture::Errors::Shown);
}

// One row: the list, the state of the network it needs and what the run must give. Each string in
// said is searched for on its own, so their order does not matter, but a string with a line break
// inside also pins what follows on the next line.
struct LabCase {
    const char* label;
    std::string list;
    bool withDefault;  // a default route by the script namespace's 10.213.8.2
    // In the rows below 0 goes with a list that has no finding and 3 with one or more findings.
    int status;
    std::vector<std::string> said;  // each within the output
    // Null, the default, leaves the cards as they are, so a row that needs no card down simply
    // omits this last field.
    const char* downLink = nullptr;  // a card set down for the case
};

// GoogleTest finds this overload by the argument's type and uses it to name the case in failure
// messages. Without it the struct would be printed as raw bytes.
void PrintTo(const LabCase& c, std::ostream* os) { *os << c.label; }

// A lab test with a folder of its own for the list it checks.
class CheckFolderTest : public LabTest {
protected:
    // The base class goes first because the folder is of use only when the lab is there. Both
    // early exits leave folder_ empty, and TearDown relies on that.
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/rousefleet-check-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        // Set only once the folder exists, so a failed mkdtemp never gives TearDown a path to
        // remove.
        folder_ = name;
    }
    // Runs after a failed test as well. The check for empty covers a SetUp that ended before the
    // folder was made.
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
};

// The fixture brings the lab and the folder, the interface brings the row, so each row runs as a
// test with a fresh folder.
class CheckInTheLab : public CheckFolderTest, public testing::WithParamInterface<LabCase> {};

// Puts the network into the state the row asks for, runs the program once on the row's list and
// compares its exit status and output. The changes must come before the run and stay in force
// until it has ended.
TEST_P(CheckInTheLab, FindsWhatTheSystemShowsAndSaysWhereEachPacketGoes) {
    // SetUp merely returns when Stop() holds, and a plain return there does not keep GoogleTest
    // from running the body, so the body asks again.
    if (Stop()) return;
    const LabCase& c = GetParam();
    // Declared out here and not inside the if, so that the route object lives until the end of the
    // test and is still there when the program runs.
    std::optional<LabDefaultRoute> byDefault;
    if (c.withDefault) {
        ASSERT_TRUE(byDefault.emplace().Ok());
    }
    // Takes the command that sets the card down together with the one that brings it up again.
    // Being declared after byDefault, it is destroyed before it.
    std::optional<LabChange> down;
    if (c.downLink) {
        ASSERT_TRUE(down.emplace(std::vector<std::string>{"ip", "link", "set", c.downLink, "down"},
                                 std::vector<std::string>{"ip", "link", "set", c.downLink, "up"})
                        .Ok());
    }
    const labcapture::Ran ran = Check(folder_, c.list);
    // The output is attached to the message, because a wrong status alone would not tell which
    // finding was missing or extra.
    EXPECT_EQ(ran.status, c.status) << ran.out;
    // EXPECT and not ASSERT, so that one run reports each string that is missing.
    for (const std::string& words : c.said) EXPECT_NE(ran.out.find(words), std::string::npos) << words << "\n" << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CheckInTheLab,
    testing::Values(
        LabCase{"a clean list finds nothing",
                "10.213.7.255\n"
                "near,02:00:00:00:00:01,10.213.7.60\n"
                "wide,02:00:00:00:00:03,10.220.3.4,wake:10.220.15.255\n",
                true,
                0,
                {"near 10.213.7.60 02:00:00:00:00:01: to 10.213.7.255 port 9 by rfA (10.213.7.1/24)\n",
                 "wide 10.220.3.4 02:00:00:00:00:03: to 10.220.15.255 port 9 by rfE (10.220.0.1/20)\n",
                 "Checked 2 machines: nothing found.\n"}},
        // The router must forward it as it must for the default route's.
        LabCase{"a route of its own through a router leads to its wake: address",
                "10.213.7.255\nrouted,02:00:00:00:00:02,10.221.0.9,wake:10.221.255.255\n",
                true,
                3,
                {"routed 10.221.0.9 02:00:00:00:00:02: to 10.221.255.255 port 9 by rfA (10.213.7.1/24) via 10.213.7.50\n",
                 "the route there goes through the router 10.213.7.50: a router must forward it as a directed "
                 "broadcast",
                 "change: allow directed broadcasts"}},
        LabCase{"the limited broadcast leaves by every card",
                "255.255.255.255\nnear,02:00:00:00:00:01,10.213.8.60\n",
                false,
                0,
                {"rfA (10.213.7.1/24)", "rfC (10.213.8.1/24)", "rfE (10.214.0.1/22)", "nothing found"}},
        LabCase{"the machine is on none of the cards' networks",
                "10.213.7.255\nfar,02:00:00:00:00:01,10.50.0.5\n",
                true,
                3,
                {"its address 10.50.0.5 is on none of this computer's networks and it has no wake: field",
                 "Checked 1 machine: 1 finding on 1 machine.\n"}},
        LabCase{"only the default route leads to its wake: address",
                "10.213.7.255\nfar,02:00:00:00:00:01,10.60.0.5,wake:10.60.0.255\n",
                true,
                3,
                {"to 10.60.0.255 port 9 by rfC (10.213.8.1/24) via 10.213.8.2 (the default route)\n",
                 "only the default route leads there"}},
        // Not advice about routers or wake: fields.
        LabCase{"the card of its network is down",
                "10.213.8.255\npc,02:00:00:00:00:01,10.213.8.60\nlimited,02:00:00:00:00:02,10.213.8.61,"
                "wake:255.255.255.255\n",
                false,
                3,
                {"pc 10.213.8.60 02:00:00:00:00:01: to 10.213.8.255 port 9, by no card\n  - rfC, the card of 10.213.8.0/24, is down",
                 "limited 10.213.8.61 02:00:00:00:00:02: to 255.255.255.255 port 9, by no card\n  - rfC, the card of 10.213.8.0/24, is down",
                 "change: bring the card up (rfC)", "Checked 2 machines: 2 findings on 2 machines.\n"},
                "rfC"},
        LabCase{"no route leads to its wake: address",
                "10.213.7.255\nfar,02:00:00:00:00:01,10.60.0.5,wake:10.60.0.255\n",
                false,
                3,
                {"to 10.60.0.255 port 9, by no card\n", "no route leads to 10.60.0.255"}},
        LabCase{"the broadcast line is another card's network",
                "10.213.7.255\npc,02:00:00:00:00:01,10.213.8.60\n",
                false,
                3,
                {"the broadcast address of rfA's network 10.213.7.0/24, but its address 10.213.8.60 is on rfC's "
                 "network 10.213.8.0/24",
                 "add a wake: field with 10.213.8.255"}},
        LabCase{"another network of the same card is on the same link",
                "10.214.3.255\nwide,02:00:00:00:00:01,10.220.3.4\n",
                false,
                0,
                {"wide 10.220.3.4 02:00:00:00:00:01: to 10.214.3.255 port 9 by rfE (10.214.0.1/22)\n", "nothing found"}},
        LabCase{"the neighbour table holds another MAC for its address",
                "10.213.7.255\nsilent,02:00:00:00:00:01,10.213.7.50\n",
                false,
                3,
                {"answered from MAC 02:00:00:00:00:50, not the list's"}},
        // The kernel's IPv6 routes: fd00:99::/64 through the peer, nothing
        // to fd00:77::/64.
        LabCase{"IPv6 wake: addresses by a route through a router, on a card's link, and by none",
                "routed6,02:00:00:00:00:07,fd00:99::2,wake:fd00:99::2\n"
                "near6,02:00:00:00:00:08,fd00:213:8::40,wake:fd00:213:8::2\n"
                "lost6,02:00:00:00:00:09,fd00:77::5,wake:fd00:77::5\n",
                false,
                3,
                {"routed6 fd00:99::2 02:00:00:00:00:07: to fd00:99::2 port 9 by rfA (fd00:213:7::1/64) via "
                 "fd00:213:7::2\n  - fd00:99::2 is its own address, and the route there goes through the router "
                 "fd00:213:7::2",
                 "near6 fd00:213:8::40 02:00:00:00:00:08: to fd00:213:8::2 port 9 by rfC (fd00:213:8::1/64)\n",
                 "lost6 fd00:77::5 02:00:00:00:00:09: to fd00:77::5 port 9, by no card\n  - no route leads to "
                 "fd00:77::5 (its wake: field): the system sends its packet nowhere",
                 "Checked 3 machines: 2 findings on 2 machines.\n"}},
        LabCase{"lines that share a name, a MAC or an address, and MACs no card has",
                "10.213.7.255\n"
                "pc,02:00:00:00:00:01,10.213.7.61\n"
                "pc,02:00:00:00:00:01,10.213.7.61\n"
                "zeros,00:00:00:00:00:00,10.213.7.62\n",
                false,
                3,
                {"--wake pc wakes all 2 of them", "its MAC 02:00:00:00:00:01 is on 2 lines (pc, pc)", "all zeros"}}),
    [](const testing::TestParamInfo<LabCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, while the labels
        // are sentences. The copy is edited and the label stays readable for PrintTo. Two labels
        // that differ only in punctuation would become the same name, which GoogleTest refuses.
        std::string name = info.param.label;
        // By reference, since the loop rewrites the characters of name itself. "a card's link"
        // becomes "a_card_s_link".
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// What the cards themselves show: a card up without carrier (rfN, its veth
// peer down) and a tun link to 10.217.0.2 (point-to-point, no broadcast),
// beside the lab's own cards; each of these lists passed with "nothing
// found" while its packets reached no machine.
struct LinkCase {
    // Turned into the test name by the generator below, so it must stay distinct from the other
    // labels after the replacement.
    const char* label;
    std::string list;
    int status;
    std::vector<std::string> said;     // each within the output
    // Guards against a wrong reason given beside the right one: for a wake: address of this
    // computer the output must not name rfA as the card, since such a packet goes by loopback.
    std::vector<std::string> notSaid;  // none within it
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

// Separate from CheckInTheLab because each of its rows needs the same extra links, while the rows
// there ask for a route or a card set down.
class CheckOverLinks : public CheckFolderTest, public testing::WithParamInterface<LinkCase> {};

// Runs the program with the extra links in place, then checks both ways: the strings in said must
// appear and those in notSaid must not.
TEST_P(CheckOverLinks, SaysWhatTheCardsAndRoutesShow) {
    if (Stop()) return;
    const LinkCase& c = GetParam();
    // A local that lasts to the end of the body, so the links exist while the program reads the
    // system's cards and routes.
    const LabLinks links;
    // Without the links the rows for rfN and rfT would fail for a misleading reason, so the test
    // ends here instead.
    ASSERT_TRUE(links.Ok());
    const labcapture::Ran ran = Check(folder_, c.list);
    EXPECT_EQ(ran.status, c.status) << ran.out;
    for (const std::string& words : c.said) EXPECT_NE(ran.out.find(words), std::string::npos) << words << "\n" << ran.out;
    // Searches the whole output, so a string here must not be part of any legitimate line, such as
    // the line that tells where the packet goes.
    for (const std::string& words : c.notSaid)
        EXPECT_EQ(ran.out.find(words), std::string::npos) << words << "\n" << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Links, CheckOverLinks,
    testing::Values(
        LinkCase{"a card without carrier",
                 "10.216.0.255\nunplugged,02:00:00:00:00:01,10.216.0.20\n",
                 3,
                 {"unplugged 10.216.0.20 02:00:00:00:00:01: to 10.216.0.255 port 9 by rfN (10.216.0.1/24)\n",
                  "rfN has no carrier"},
                 {}},
        LinkCase{"a point-to-point peer under the limited broadcast",
                 "255.255.255.255\npeer,02:00:00:00:00:01,10.217.0.2\n",
                 3,
                 {"its address 10.217.0.2 is on rfT's network 10.217.0.2/32, a point-to-point link, and a packet to "
                  "255.255.255.255 leaves only by cards that broadcast"},
                 {"on none of this computer's networks"}},
        LinkCase{"a point-to-point peer woken by its own address",
                 "255.255.255.255\npeer,02:00:00:00:00:01,10.217.0.2,wake:10.217.0.2\n",
                 0,
                 {"peer 10.217.0.2 02:00:00:00:00:01: to 10.217.0.2 port 9 by rfT (10.217.0.1/32)\n", "nothing found"},
                 {}},
        LinkCase{"wake: this computer's own address",
                 "10.213.7.255\nnear,02:00:00:00:00:01,10.213.7.60,wake:10.213.7.1\n",
                 3,
                 {"to 10.213.7.1 port 9, by loopback (this computer's own)\n", "is this computer's own address"},
                 {"by rfA"}},
        LinkCase{"wake: the sleeping machine's own on-link address",
                 "10.213.7.255\nnear,02:00:00:00:00:01,10.213.7.60,wake:10.213.7.60\n",
                 3,
                 {"10.213.7.60 (its wake: field) is the machine's own address on rfA's network 10.213.7.0/24",
                  "change: change its wake: field to 10.213.7.255, or remove it"},
                 {}},
        LinkCase{"the broadcast line written as one machine's address",
                 "10.213.7.25\nnear,02:00:00:00:00:01,10.213.7.60\n",
                 3,
                 {"10.213.7.25 (the broadcast line) is one machine's address on rfA's network 10.213.7.0/24"},
                 {}},
        LinkCase{"the broadcast line written as the network's own address",
                 "10.213.7.0\nnear,02:00:00:00:00:01,10.213.7.60\n",
                 3,
                 {"10.213.7.0 (the broadcast line) is the network's own address on rfA's network 10.213.7.0/24"},
                 {}},
        LinkCase{"a forgotten broadcast line",
                 "near,02:00:00:00:00:01,10.213.7.60\nother,02:00:00:00:00:02,10.213.7.61\n",
                 3,
                 {"broadcast line 10.213.7.60:\n  - the broadcast line looks like a machine's line",
                  "and near is not in the list", "on 1 machine and the broadcast line.\n"},
                 {}}),
    [](const testing::TestParamInfo<LinkCase>& info) {
        // The same replacement as for the first table, needed again because this generator
        // receives the other parameter type.
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
