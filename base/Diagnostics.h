#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where the probe's diagnostic lines go. By default each line goes to
// standard output and is flushed at once: the windowed program shows none of
// it, a terminal that started the program does. Tests put their own sink in
// place to read the lines.

// A line comes without its line end.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Hands one line to the sink in place; any thread may call it. The sink runs
// under a lock, so it must not write diagnostics itself.
void Diagnose(std::string_view line);

// Puts `sink` in place for its own lifetime, then the one before it again.
// Nested replacements must end in reverse order.
class ScopedDiagnosticSink {
public:
    explicit ScopedDiagnosticSink(DiagnosticSink sink);
    ~ScopedDiagnosticSink();
    ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
    ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;

private:
    DiagnosticSink previous_;
};

// The probe's lines. The address text is shown up to its first NUL, as the
// C conversion sees it, its control bytes escaped (TerminalText).
void ReportUsage(const std::string& ip);
// An echo socket did not open; `error` is errno of the last try.
void ReportOpenFailure(int error);
// A TCP knock's socket could not be made; `error` is errno. Said once per
// batch: the machines it was for are Unknown.
void ReportKnockFailure(int error);
