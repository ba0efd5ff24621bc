#pragma once

#include <string>

// The probe's diagnostic lines. They go to standard output, which the
// windowed program does not show; nobody but a test reads them.
void ReportUsage(const std::string& ip);
void ReportOpenFailure(int error);
void ReportNoMemory();
