#include "inventory/RegularFile.h"

#include <cstdint>

#include "base/AnsiText.h"
#include "base/UniqueHandle.h"
#include "inventory/MachineList.h"

std::optional<std::string> ReadRegularFile(const std::string& path) {
    // By its UTF-16 name: a name outside the ANSI code page opens too.
    const std::wstring widePath = WideFromText(path);
    if (widePath.empty()) return std::nullopt;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    UniqueHandle file(::CreateFileW(widePath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return std::nullopt;
    // Pipes, consoles and NUL are no disk files; reading a pipe waits for
    // its writer.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxListFileSize) return std::nullopt;

    std::string data;
    data.reserve(static_cast<std::size_t>(size));
    char chunk[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (data.size() + got > kMaxListFileSize) return std::nullopt;
        data.append(chunk, got);
    }
    return data;
}
