#include "inventory/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/ErrorText.h"
#include "base/UniqueFd.h"
#include "inventory/MachineList.h"

std::optional<std::string> ReadRegularFile(const std::string& path, std::string* why) {
    const auto fail = [why](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) return fail(SystemErrorText(errno));
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) return fail(SystemErrorText(errno));
    if (S_ISDIR(info.st_mode)) return fail(SystemErrorText(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(kNotAFile);
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxListFileSize) return fail(kTooLarge);

    std::string data;
    data.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (got > 0 && data.size() + static_cast<std::size_t>(got) > kMaxListFileSize) return fail(kTooLarge);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(SystemErrorText(errno));
        }
        data.append(chunk, static_cast<std::size_t>(got));
    }
    return data;
}
