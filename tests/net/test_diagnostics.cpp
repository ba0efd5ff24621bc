// The probe's diagnostic lines and where they go.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "base/Diagnostics.h"
#include "net/testsupport/ProbeHost.h"
#include "TestNet.h"

using nettest::DiagnosticLog;

namespace {

// What reached file descriptor 1 while `write` ran, read before anything
// else flushes standard output: lines left in the stdio buffer do not show.
std::string WrittenToFdOne(const std::function<void()>& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return "<no pipe>";
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    std::fflush(stdout);
    UniqueFd saved(::dup(1));
    ::dup2(writeEnd.Get(), 1);
    write();
    std::string text;
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(readEnd.Get(), chunk, sizeof chunk)) > 0) text.append(chunk, n);
    std::fflush(stdout);  // whatever stayed buffered goes into the pipe, not the terminal
    ::dup2(saved.Get(), 1);
    return text;
}

struct LineRow {
    const char* name;
    std::function<void()> report;
    std::string expected;
};
void PrintTo(const LineRow& row, std::ostream* os) { *os << row.name; }

class ProbeLine : public ::testing::TestWithParam<LineRow> {};

TEST_P(ProbeLine, ReachesTheSinkInPlace) {
    DiagnosticLog log;
    GetParam().report();
    EXPECT_EQ(log.Text(), GetParam().expected);
}

TEST_P(ProbeLine, GoesToStandardOutputFlushedByDefault) {
    EXPECT_EQ(WrittenToFdOne(GetParam().report), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProbeLine,
    ::testing::Values(
        LineRow{"Usage", [] { ReportUsage("bogus"); }, "usage: bogus IP address\n"},
        LineRow{"UsageOfEmptyText", [] { ReportUsage(""); }, "usage:  IP address\n"},
        // The C conversion reads the text up to its first NUL, and so does the line.
        // The words stay; only the address text's control bytes are escaped.
        LineRow{"UsageEscapesTheAddressText", [] { ReportUsage("\x1b]0;t\x07\x1b[2J\xc2\x9bh"); },
                "usage: \\x1b]0;t\\x07\\x1b[2J\\xc2\\x9bh IP address\n"},
        LineRow{"UsageEndsAtNul", [] { ReportUsage(std::string("10.0.0.1\0x", 10)); },
                "usage: 10.0.0.1 IP address\n"},
        LineRow{"OpenFailure", [] { ReportOpenFailure(EACCES); },
                "\tUnable to open handle.\nIcmpCreatefile returned error: " + std::to_string(EACCES) +
                    "\n"},
        LineRow{"NoMemory", [] { ReportNoMemory(); }, "\tUnable to allocate memory\n"}),
    [](const auto& info) { return info.param.name; });

TEST(DiagnosticSink, InnerReplacementWinsAndTheOuterComesBack) {
    DiagnosticLog outer;
    Diagnose("one");
    std::string inner;
    {
        DiagnosticLog nested;
        Diagnose("two");
        inner = nested.Text();
    }
    Diagnose("three");
    EXPECT_EQ(inner, "two\n");
    EXPECT_EQ(outer.Text(), "one\nthree\n");
}

TEST(DiagnosticSink, StandardOutputAgainOnceTheLastReplacementEnds) {
    { DiagnosticLog log; }
    EXPECT_EQ(WrittenToFdOne([] { Diagnose("after"); }), "after\n");
}

TEST(DiagnosticSink, LinesFromManyThreadsAllArriveWhole) {
    DiagnosticLog log;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([] {
                for (int i = 0; i < 500; ++i) ReportUsage("x");
            });
    }
    std::string expected;
    for (int i = 0; i < 4 * 500; ++i) expected += "usage: x IP address\n";
    EXPECT_EQ(log.Text(), expected);
}

}  // namespace
