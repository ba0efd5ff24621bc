#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include "base/UniqueHandle.h"
#include <winioctl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "inventory/MachineList.h"
#include "inventory/Machines.h"

// The three texts of a machine line, for comparing tables.
struct Fields {
    std::string name, mac, ip;
    bool operator==(const Fields&) const = default;
};

inline std::vector<Fields> FieldsOf(const std::vector<Machine>& machines) {
    std::vector<Fields> out;
    for (const auto& m : machines) out.push_back({m.name, m.mac, m.ip});
    return out;
}

// A table as the loader makes it from a list file holding `text`, statuses
// left as parsed.
inline MachineTable TableOfText(const std::string& text) {
    ParsedList parsed = ParseMachineList(text);
    MachineTable table;
    table.machines = std::move(parsed.machines);
    table.broadcastText = parsed.broadcastText;
    table.broadcastLine = parsed.broadcastLine;
    const std::optional<Ipv4Number> address = ReadBroadcastAddress(table.broadcastText);
    table.broadcastValid = address.has_value();
    table.broadcastAddress = address.value_or(Ipv4Number{}).Bytes();
    return table;
}

// Something that opens but whose reading would wait for a writer forever: a
// FIFO in the folder on Linux; on Windows a named pipe that waits for its
// client (pipes have a namespace of their own there).
class WaitingPipe {
public:
    explicit WaitingPipe(const std::filesystem::path& where) {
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
inline void Resize(const std::string& path, std::uint64_t size) {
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
    std::filesystem::resize_file(path, size);
#endif
}

#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

