// Reading and parsing large list files: wall time and peak memory.
// Usage: build/bench/bench_list   (writes its files to a temporary folder and removes them)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "inventory/MachineList.h"

namespace {

long PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in KiB, so this division gives MiB.
    return usage.ru_maxrss / 1024;
}

// Each file in a child of its own, so the peak memory is that file's alone.
void Measure(const char* label, const std::filesystem::path& file) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child != 0) {
        // The parent waits here, so the measurements run one after another and do not compete for
        // the processor or disk.
        int status = 0;
        ::waitpid(child, &status, 0);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // A file that cannot be read is measured as an empty list.
    const std::string content = ReadWholeFile(file.string()).value_or("");
    const auto read = std::chrono::steady_clock::now();
    const ParsedList parsed = ParseMachineList(content);
    const auto parsedAt = std::chrono::steady_clock::now();
    using ms = std::chrono::duration<double, std::milli>;
    // The content and the parsed list are both still alive here, so the peak covers the two
    // together.
    std::printf("%-28s %6.1f MiB file  read %6.1f ms  parse %6.1f ms  %8zu machines  peak RSS %4ld MiB\n", label,
                static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), ms(read - start).count(),
                ms(parsedAt - read).count(), parsed.machines.size(), PeakRssMiB());
    // _exit does not flush stdio, so without this the child's line could be lost. It also keeps
    // the child from returning into main and measuring or deleting the files itself.
    std::fflush(stdout);
    ::_exit(0);
}

}  // namespace

int main() {
    // The process id keeps runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("rousefleet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // Binary mode writes the line ends exactly as given. The block closes the stream, so the
        // file is complete before it is measured.
        std::ofstream out(dir / "100k.txt", std::ios::binary);
        out << "#lab\r\n10.20.255.255\r\n";
        for (int i = 0; i < 100000; ++i)
            out << "host-" << i << ",00:1A:2B:" << (i >> 16 & 0xff) << ':' << (i >> 8 & 0xff) << ':' << (i & 0xff)
                << ",10.20." << (i >> 8 & 0xff) << '.' << (i & 0xff) << "\r\n";
    }
    {
        std::ofstream out(dir / "1m-short.txt", std::ios::binary);
        out << "b\n";
        // Six bytes a line, so the file is only about 5.7 MiB and the cost lies in the number of
        // machines.
        for (int i = 0; i < 1000000; ++i) out << "a,b,c\n";
    }
    {
        std::ofstream out(dir / "50mb-line.txt", std::ios::binary);
        out << "b\n";
        // Written in 1 MiB pieces, 50 of them making one line of 52,428,800 commas.
        const std::string commas(1 << 20, ',');
        for (int i = 0; i < 50; ++i) out << commas;
        out << '\n';
    }
    {
        std::ofstream out(dir / "50mb-empty-lines.txt", std::ios::binary);
        const std::string empty(1 << 20, '\n');
        for (int i = 0; i < 50; ++i) out << empty;
    }
    Measure("100,000 machines (CR LF)", dir / "100k.txt");
    Measure("50 MB line of commas", dir / "50mb-line.txt");
    Measure("1,000,000 shortest lines", dir / "1m-short.txt");
    Measure("50 MB of empty lines", dir / "50mb-empty-lines.txt");
    // Only the parent gets here, after every child has ended.
    std::filesystem::remove_all(dir);
}
