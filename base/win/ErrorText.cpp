/*
 * Asks Windows for a code's message, trims its ending and returns it in UTF-8. When nothing is
 * left after trimming, the socket table is searched, and a code missing there too comes back as
 * its number. The result is therefore never empty for a code without words.
 */
#include "base/ErrorText.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/AnsiText.h"

namespace {

// Words for the WinSock codes a send or a knock meets, for a system whose
// message table lacks them (Wine has few): the usual socket wording.
constexpr std::pair<int, const char*> kSocketWords[] = {
    {10004, "Interrupted function call"},
    {10009, "Bad file descriptor"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open sockets"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Not a socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10043, "Protocol not supported"},
    {10045, "Operation not supported"},
    {10047, "Address family not supported"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10091, "Network subsystem is unavailable"},
    {10093, "WinSock not started"},
};

}  // namespace

std::string SystemErrorText(int error) {
    // With ALLOCATE_BUFFER the call stores a pointer to memory of its own here, hence the cast of
    // the address below. It stays null when the call fails.
    wchar_t* buffer = nullptr;
    // IGNORE_INSERTS: some messages hold %1 for arguments nobody gives here.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // That memory comes from LocalAlloc, so LocalFree must release it. The view below points into
    // it and is valid only while the owner lives.
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owner(buffer, &::LocalFree);
    std::wstring_view text(buffer ? buffer : L"", buffer ? length : 0);
    // The table's messages end with ".\r\n" or a blank.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'\t' || text.back() == L'.'))
        text.remove_suffix(1);
    // The system's words win over the table's. BytesFrom copies them into a string before the
    // owner frees the buffer.
    if (!text.empty()) return BytesFrom(text, CP_UTF8);
    // Reached on failure and on a message of nothing but blanks and dots: 10061 then gives
    // "Connection refused".
    for (const auto& [code, words] : kSocketWords)
        if (code == error) return words;
    return "error " + std::to_string(error);
}
