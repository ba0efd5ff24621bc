/*
 * Formats failures as fixed printf lines and returns nothing, so the caller still has to handle
 * the failure itself.
 */
#include "net/Diagnostics.h"

#include <cstdio>

void ReportUsage(const std::string& ip) { std::printf("usage: %s IP address\n", ip.c_str()); }

void ReportOpenFailure(int error) {
    std::printf("\tUnable to open handle.\n");
    std::printf("IcmpCreatefile returned error: %ld\n", static_cast<long>(error));
}

void ReportNoMemory() { std::printf("\tUnable to allocate memory\n"); }
