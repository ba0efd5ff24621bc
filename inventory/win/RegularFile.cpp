#include "inventory/RegularFile.h"

#include <cstdint>
#include <utility>

#include "base/AnsiText.h"
#include "base/ErrorText.h"
#include "base/UniqueHandle.h"
#include "inventory/MachineList.h"

std::optional<std::string> ReadRegularFile(const std::string& path, std::string* why, bool* readableByOthers) {
    // Windows files carry access lists, not modes: nothing is told there.
    if (readableByOthers) *readableByOthers = false;
    const auto fail = [why](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const auto failWithLastError = [&fail] { return fail(SystemErrorText(static_cast<int>(::GetLastError()))); };
    // By its UTF-16 name: a name outside the ANSI code page opens too.
    const std::wstring widePath = WideFromText(path);
    if (widePath.empty()) return fail(SystemErrorText(ERROR_FILE_NOT_FOUND));
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    UniqueHandle file(::CreateFileW(widePath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return failWithLastError();
    // Pipes, consoles and NUL are no disk files; reading a pipe waits for
    // its writer.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return fail(kNotAFile);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info)) return failWithLastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(kNotAFile);
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxListFileSize) return fail(kTooLarge);

    std::string data;
    data.reserve(static_cast<std::size_t>(size));
    char chunk[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) return failWithLastError();
        if (got == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (data.size() + got > kMaxListFileSize) return fail(kTooLarge);
        data.append(chunk, got);
    }
    return data;
}
