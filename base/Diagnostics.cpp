/*
 * Words the probe's failure messages and hands each line, without its line end, to one
 * process-wide sink, or to standard output while that sink is empty. A single mutex covers both
 * the sink's call and its replacement, so a sink is never swapped while it runs.
 * ScopedDiagnosticSink holds the displaced sink until its own end.
 */
#include "base/Diagnostics.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "base/ErrorText.h"
#include "base/TerminalText.h"

namespace {

struct SinkInPlace {
    std::mutex mutex;
    DiagnosticSink sink;  // empty: standard output
};

SinkInPlace& Current() {
    // Built on first use, so code running during static initialisation already finds a ready
    // mutex.
    static SinkInPlace current;
    return current;
}

void WriteToStdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line: a probe that ends the process early must not
    // take its last lines with it.
    std::fflush(stdout);
}

}  // namespace

void Diagnose(std::string_view line) {
    SinkInPlace& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    if (current.sink)
        current.sink(line);
    else
        WriteToStdout(line);
}

ScopedDiagnosticSink::ScopedDiagnosticSink(DiagnosticSink sink) {
    SinkInPlace& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    previous_ = std::exchange(current.sink, std::move(sink));
}

ScopedDiagnosticSink::~ScopedDiagnosticSink() {
    SinkInPlace& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    current.sink = std::move(previous_);
}

void ReportUsage(const std::string& ip) {
    Diagnose("usage: " + TerminalText(ip.c_str()) + " IP address");
}

void ReportOpenFailure(int error) {
    // Two separate calls: the lock is let go between them, so another thread's line can land in
    // between.
    Diagnose("\tUnable to open handle.");
    Diagnose("IcmpCreatefile returned error: " + std::to_string(static_cast<long>(error)));
}

void ReportKnockFailure(int error) {
    Diagnose("\tUnable to open a TCP socket: " + SystemErrorText(error) + " (error " +
             std::to_string(error) + ")");
}
