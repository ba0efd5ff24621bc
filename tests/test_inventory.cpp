#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

#include "FakePlatform.h"
#include "TempDir.h"
#include "inventory/MachineList.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct Fields {
    std::string name, mac, ip;
    bool operator==(const Fields&) const = default;
};

std::vector<Fields> FieldsOf(const std::vector<Machine>& machines) {
    std::vector<Fields> out;
    for (const auto& m : machines) out.push_back({m.name, m.mac, m.ip});
    return out;
}

// --- Parsing the list file's text ------------------------------------------

struct ParseCase {
    const char* label;
    std::string content;
    std::string broadcastText;
    std::vector<Fields> machines;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParseList : public testing::TestWithParam<ParseCase> {};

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
        ParseCase{"blanks and case kept exactly", "b\n Office PC ,  Aa:bB , 10.0.0.1 \n", "b",
                  {{" Office PC ", "  Aa:bB ", " 10.0.0.1 "}}},
        ParseCase{"lines with fewer than three fields make no machine",
                  "b\n\n   \none\na,b\na,b,\nok,m,i\n", "b", {{"ok", "m", "i"}}},
        ParseCase{"two commas in a row give an empty field", "b\na,,i\nc,,,\n", "b",
                  {{"a", "", "i"}, {"c", "", ""}}},
        ParseCase{"duplicates are independent records", "b\nx,m,i\nx,m,i\n", "b",
                  {{"x", "m", "i"}, {"x", "m", "i"}}},
        ParseCase{"bytes outside ASCII and NUL kept", "b\n\xe9t\xe9\0x,m,i\n"s, "b",
                  {{"\xe9t\xe9\0x"s, "m", "i"}}},
        ParseCase{"byte-order mark is part of the first line", "\xef\xbb\xbf#c\na,m,i\n",
                  "\xef\xbb\xbf#c", {{"a", "m", "i"}}},
        ParseCase{"a TCP field is a fourth field like any other to the first three",
                  "b\npc,m,10.0.0.1,tcp:3389\n", "b", {{"pc", "m", "10.0.0.1"}}},
        ParseCase{"empty content", "", "", {}},
        ParseCase{"comments only", "#a\n#b\n", "", {}}));

TEST(TcpField, OnlyTheExactFormNamesAPort) {
    const struct {
        const char* field;
        std::uint16_t port;
    } cases[] = {
        {"tcp:3389", 3389}, {"tcp:1", 1},       {"tcp:65535", 65535}, {"tcp:65536", 0}, {"tcp:0", 0},
        {"tcp:022", 0},     {"tcp:", 0},        {"TCP:22", 0},        {"tcp: 22", 0},   {"tcp:22 ", 0},
        {"tcp:+22", 0},     {"tcp:-1", 0},      {"udp:22", 0},        {"22", 0},        {"tcp:123456", 0},
        {"comment", 0},     {"tcp:99999", 0},   {"xtcp:22", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseTcpField(c.field), c.port) << '"' << c.field << '"';

    const ParsedList parsed =
        ParseMachineList("b\nrdp,m,10.0.0.1,tcp:3389\nplain,m,10.0.0.2\nnote,m,10.0.0.3,office,tcp:22\n"
                         "odd,m,10.0.0.4,tcp:22x\ntrailing,m,10.0.0.5,tcp:80,\n");
    ASSERT_EQ(parsed.machines.size(), 5u);
    const std::uint16_t ports[] = {3389, 0, 0, 0, 80};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(parsed.machines[i].tcpPort, ports[i]) << parsed.machines[i].name;
}

// --- The broadcast address rule --------------------------------------------

struct AddressCase {
    const char* text;
    Ipv4Bytes address;
};

class BroadcastAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(BroadcastAddress, ReadsLikeTheFormattedScan) {
    EXPECT_EQ(ParseBroadcastAddress(GetParam().text), GetParam().address) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BroadcastAddress,
    testing::Values(AddressCase{"192.168.1.255", {192, 168, 1, 255}},
                    AddressCase{" 192.168.1.255", {192, 168, 1, 255}},
                    AddressCase{"10.0.255", {10, 0, 255, 0}},
                    AddressCase{"", {0, 0, 0, 0}},
                    AddressCase{"300.1.2.3", {44, 1, 2, 3}},
                    AddressCase{"-1.0.0.0", {255, 0, 0, 0}},
                    AddressCase{"192 .168.1.255", {192, 0, 0, 0}},
                    AddressCase{"9", {9, 0, 0, 0}},
                    AddressCase{"1. 2.\t3.+4", {1, 2, 3, 4}},
                    AddressCase{"1.2.3.4.5 tail", {1, 2, 3, 4}},
                    AddressCase{"1..2.3", {1, 0, 0, 0}},
                    AddressCase{"- 1.2.3.4", {0, 0, 0, 0}},
                    AddressCase{"abc", {0, 0, 0, 0}},
                    // Far beyond an int: still the low byte, no overflow.
                    AddressCase{"99999999999999999999.-99999999999999999999.1.1", {255, 1, 1, 1}}));

// The C scan itself is the reference for every text whose numbers fit an int.
TEST(BroadcastAddressScan, AgreesWithSscanfOnRandomShortTexts) {
    std::mt19937 random(20261216);
    const std::string alphabet = "0123456789...-+ \tx";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
        // Keep every digit run short enough for sscanf's %d to be defined.
        int run = 0;
        bool tooLong = false;
        for (char c : text) {
            run = (c >= '0' && c <= '9') ? run + 1 : 0;
            tooLong |= run > 9;
        }
        if (tooLong) continue;

        int parts[4] = {0, 0, 0, 0};
        std::sscanf(text.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
        const Ipv4Bytes expected{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                                 static_cast<std::uint8_t>(parts[2]), static_cast<std::uint8_t>(parts[3])};
        ASSERT_EQ(ParseBroadcastAddress(text), expected) << '"' << text << '"';
    }
}

// --- Files on disk -----------------------------------------------------------

// Something that opens but whose reading would wait for a writer forever: a
// FIFO in the folder on Linux; on Windows a named pipe that waits for its
// client (pipes have a namespace of their own there).
class WaitingPipe {
public:
    explicit WaitingPipe(const fs::path& where) {
#ifdef _WIN32
        path_ = "\\\\.\\pipe\\rousefleet-" + std::to_string(::GetCurrentProcessId()) + "-" +
                where.filename().string();
        server_.Reset(::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         4096, 4096, 0, nullptr));
        made_ = server_.Valid();
#else
        path_ = where.string();
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
#endif
    }
    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
#ifdef _WIN32
    UniqueHandle server_;
#endif
};

// Gives the file `size` bytes without writing them (holes where the file
// system has them). MinGW's std::filesystem::resize_file stops at 2 GiB.
void Resize(const std::string& path, std::uint64_t size) {
#ifdef _WIN32
    UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid()) << path;
    DWORD ignored = 0;
    // Best effort: without it NTFS would reserve the whole terabyte.
    ::DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.Get())) << path;
#else
    fs::resize_file(path, size);
#endif
}

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

class ListFileTest : public TempDirTest {
protected:
    FakePlatform platform_;
};

TEST_F(ListFileTest, ReadWholeFileDropsCarriageReturnsAndStopsAtEndOfFileByte) {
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

TEST_F(ListFileTest, ReadWholeFileGivesNothingForWhatCannotBeOpened) {
    fs::create_directory(dir_ / "a-directory");
    const WaitingPipe pipe(dir_ / "a-fifo");  // must not block waiting for a writer
    ASSERT_TRUE(pipe.Made());
    // Sparse files: no disk used, but reserving their size once ran out of
    // memory ("std::bad_alloc").
    Resize(Write("a-terabyte-of-holes", ""), 1ull << 40);
    Resize(Write("just-too-large", ""), kMaxListFileSize + 1);
    for (const std::string path :
         {"no-such-file", "a-directory", pipe.Path().c_str(), kNullDevice, "a-terabyte-of-holes", "just-too-large"})
        EXPECT_FALSE(ReadWholeFile(path).has_value()) << path << " was read";

    Resize(Write("largest", "b\n"), kMaxListFileSize);
    const auto largest = ReadWholeFile("largest");
    ASSERT_TRUE(largest.has_value()) << "a list at the bound is read";
    EXPECT_EQ(largest->size(), kMaxListFileSize);
}

// Probe double: hosts in `answering` always answer, those in `firstOnly`
// answer once; every call is recorded.
struct ScriptedProbe {
    std::vector<std::string> answering, firstOnly;
    std::vector<std::string> calls;
    ProbeOne AsProbe() {
        return [this](const std::string& ip) {
            const bool seen = std::count(calls.begin(), calls.end(), ip) > 0;
            calls.push_back(ip);
            if (std::count(answering.begin(), answering.end(), ip)) return true;
            return !seen && std::count(firstOnly.begin(), firstOnly.end(), ip) > 0;
        };
    }
    ProbeAll AsBatch() {
        return [this](const std::vector<ProbeTarget>& targets) {
            std::vector<std::string> ips;
            for (const auto& target : targets) ips.push_back(target.ip);
            return ProbeEachTwice(AsProbe(), ips);
        };
    }
};

TEST_F(ListFileTest, LoadsDefaultFileAndProbesEachMachineByTheTwoProbeRule) {
    Write("machines.txt", "#net\n10.1.2.255\nup,00:00:00:00:00:01,10.0.0.1\n"
                          "down,00:00:00:00:00:02,10.0.0.2\nflaky,00:00:00:00:00:03,10.0.0.3\n");
    platform_.existing = {"machines.txt"};
    ScriptedProbe probe{{"10.0.0.1"}, {"10.0.0.3"}, {}};

    const LoadResult loaded = LoadMachines(platform_, probe.AsBatch());
    ASSERT_FALSE(loaded.failure);
    const MachineTable& table = loaded.table;

    EXPECT_TRUE(platform_.messages.empty());
    EXPECT_EQ(platform_.dialogRuns, 0);
    // A silent host gets no second probe; each machine is done before the next.
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.3"}));
    ASSERT_EQ(table.machineCount, 3);
    ASSERT_EQ(table.machines.size(), 3u);
    EXPECT_EQ(table.machines[0].status, "Alive");
    EXPECT_EQ(table.machines[1].status, "Idle");
    EXPECT_EQ(table.machines[2].status, "Idle");
    for (const auto& m : table.machines) EXPECT_EQ(m.wakeTime, 0.0);
    EXPECT_EQ(table.broadcastText, "10.1.2.255");
    EXPECT_EQ(table.broadcastAddress, (Ipv4Bytes{10, 1, 2, 255}));
}

TEST_F(ListFileTest, CrLfAndLfFilesGiveTheSameTable) {
    const std::string lf = "#c\n127.255.255.255\na,m1,127.0.0.1\nb,m2,127.0.0.2\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? "\r\n" : std::string(1, c);
    MachineTable tables[2];
    for (int i = 0; i < 2; ++i) {
        Write("machines.txt", i == 0 ? lf : crlf);
        platform_.existing = {"machines.txt"};
        ScriptedProbe probe{{"127.0.0.2"}, {}, {}};
        tables[i] = LoadMachines(platform_, probe.AsBatch()).table;
    }
    EXPECT_EQ(FieldsOf(tables[0].machines), FieldsOf(tables[1].machines));
    EXPECT_EQ(tables[0].broadcastText, tables[1].broadcastText);
    EXPECT_EQ(tables[1].machines.at(1).status, "Alive");
}

TEST_F(ListFileTest, LinesAfterEndOfFileByteAreNotRead) {
    Write("machines.txt", "b\na,m,i\n\x1a\nlost,m,i\n");
    platform_.existing = {"machines.txt"};
    ScriptedProbe probe;
    const MachineTable table = LoadMachines(platform_, probe.AsBatch()).table;
    EXPECT_EQ(FieldsOf(table.machines), (std::vector<Fields>{{"a", "m", "i"}}));
}

TEST_F(ListFileTest, EmptyFileGivesEmptyTableWithoutMessageOrProbe) {
    Write("machines.txt", "");
    platform_.existing = {"machines.txt"};
    ScriptedProbe probe;
    const MachineTable table = LoadMachines(platform_, probe.AsBatch()).table;
    EXPECT_TRUE(platform_.messages.empty());
    EXPECT_TRUE(probe.calls.empty());
    EXPECT_EQ(table.machineCount, 0);
    EXPECT_TRUE(table.broadcastText.empty());
    EXPECT_EQ(table.broadcastAddress, (Ipv4Bytes{0, 0, 0, 0}));
}

TEST_F(ListFileTest, MissingDefaultFileAsksAndReadsThePickedOne) {
    const auto picked = Write("elsewhere.list", "1.2.3.255\npc,m,127.0.0.9\n");
    platform_.dialogAnswers = {picked};
    ScriptedProbe probe;
    const MachineTable table = LoadMachines(platform_, probe.AsBatch()).table;
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"machines.txt needed"});
    EXPECT_EQ(platform_.dialogRuns, 1);
    EXPECT_EQ(platform_.terminateRequests, 0);
    EXPECT_EQ(FieldsOf(table.machines), (std::vector<Fields>{{"pc", "m", "127.0.0.9"}}));
    EXPECT_EQ(table.broadcastAddress, (Ipv4Bytes{1, 2, 3, 255}));
}

TEST_F(ListFileTest, FailuresToFindAListEndWithStatusOne) {
    const struct {
        const char* label;
        std::optional<std::string> dialogAnswer;
        std::string failedPath;
        int terminateRequests;
    } cases[] = {
        {"dialog cancelled", std::nullopt, "machines.txt", 1},
        {"picked file cannot be opened", "/nonexistent/dir/list.txt", "/nonexistent/dir/list.txt", 0},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        platform.dialogAnswers = {c.dialogAnswer};
        ScriptedProbe probe;
        const LoadResult loaded = LoadMachines(platform, probe.AsBatch());
        ASSERT_TRUE(loaded.failure) << c.label << ": a table was loaded";
        EXPECT_EQ(loaded.failure->status, 1) << c.label;
        EXPECT_EQ(loaded.failure->message, "Could not open the file" + c.failedPath) << c.label;
        // The entry shows the failure; the loader has asked for the list only.
        EXPECT_EQ(platform.messages, std::vector<std::string>{"machines.txt needed"}) << c.label;
        EXPECT_EQ(platform.terminateRequests, c.terminateRequests) << c.label;
        EXPECT_TRUE(probe.calls.empty()) << c.label;
    }
}

// Whatever bytes the file holds, the loader ends with a table or with the
// read-failure message and status 1: never a crash or a hang.
TEST_F(ListFileTest, HostileFilesLoadOrFailCleanly) {
    std::string millionLines = "127.255.255.255\n";
    for (int i = 0; i < 1000000; ++i) millionLines += "m,aa:bb:cc:dd:ee:ff,127.0.0.1\n";
    std::string commas = "b\nname";
    for (int i = 0; i < 100000; ++i) commas += ",x";
    const struct {
        const char* label;
        std::string content;
        std::size_t machines;
        std::size_t broadcastLength;
        Ipv4Bytes address;
    } cases[] = {
        {"NUL bytes", "1.2.3.4\n\0a,\0m,\0i\n"s, 1, 7, {1, 2, 3, 4}},
        {"invalid UTF-8", "\xff\xfe\n\xc3,\x80,\xed\xa0\x80\n", 1, 2, {0, 0, 0, 0}},
        {"byte-order mark hides the address", "\xef\xbb\xbf" "10.0.0.255\na,m,i\n", 1, 13, {0, 0, 0, 0}},
        {"CR-only line ends make one line", "b\ra,m,i\rc,n,9.8.7.6\r", 0, 7, {9, 8, 7, 6}},
        {"0x1A first", "\x1a" "10.0.0.255\na,m,i\n", 0, 0, {0, 0, 0, 0}},
        {"one 50 MB line", std::string(50 << 20, 'x'), 0, 50u << 20, {0, 0, 0, 0}},
        {"a million machine lines", millionLines, 1000000, 15, {127, 255, 255, 255}},
        {"100,000 commas on a line", commas, 1, 1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Write("machines.txt", c.content);
        FakePlatform platform;
        platform.existing = {"machines.txt"};
        const MachineTable table = LoadMachines(platform, [](const std::vector<ProbeTarget>& ips) {
                                       return std::vector<bool>(ips.size(), false);
                                   }).table;
        EXPECT_EQ(table.machines.size(), c.machines) << c.label;
        EXPECT_EQ(table.broadcastText.size(), c.broadcastLength) << c.label;
        EXPECT_EQ(table.broadcastAddress, c.address) << c.label;
        EXPECT_TRUE(platform.messages.empty()) << c.label;
    }
}

TEST_F(ListFileTest, PickedFilesThatCannotBeReadEndWithStatusOne) {
    fs::create_directory(dir_ / "folder");
    const WaitingPipe pipe(dir_ / "pipe");
    ASSERT_TRUE(pipe.Made());
    Resize(Write("huge", ""), 1ull << 40);
    // The default file that was there for the existence test and is gone
    // when it is read.
    const struct {
        const char* label;
        std::vector<std::string> existing;
        std::optional<std::string> picked;
        std::string failedPath;
    } cases[] = {
        {"a directory picked", {}, (dir_ / "folder").string(), (dir_ / "folder").string()},
        {"a FIFO picked", {}, pipe.Path(), pipe.Path()},
        {"a terabyte of holes picked", {}, (dir_ / "huge").string(), (dir_ / "huge").string()},
        {"default file vanished after the existence test", {"machines.txt"}, std::nullopt, "machines.txt"},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        platform.existing = c.existing;
        platform.dialogAnswers = {c.picked};
        const LoadResult loaded = LoadMachines(platform, [](const std::vector<ProbeTarget>& ips) {
            return std::vector<bool>(ips.size(), true);
        });
        ASSERT_TRUE(loaded.failure) << c.label << ": a table was loaded";
        EXPECT_EQ(loaded.failure->status, 1) << c.label;
        EXPECT_EQ(loaded.failure->message, "Could not open the file" + c.failedPath) << c.label;
    }
}

}  // namespace
