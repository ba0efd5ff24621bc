#include "inventory/RegularFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/ErrorText.h"
#include "base/UniqueFd.h"
#include "inventory/MachineList.h"

namespace {

// As ssh judges a key file: readable by anyone, or by a group that is not
// the owner's own (on Debian every user has a group of their own).
bool OthersMayRead(const struct stat& info) {
    if (info.st_mode & S_IROTH) return true;
    if (!(info.st_mode & S_IRGRP)) return false;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return true;
    return found->pw_gid != info.st_gid;
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, std::string* why, bool* readableByOthers) {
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
    if (readableByOthers) *readableByOthers = OthersMayRead(info);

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
