#include "win/WinPlatform.h"

#include <commdlg.h>

#include <vector>

#include "base/AnsiText.h"
#include "core/Elision.h"

namespace {

constexpr const wchar_t* kTitle = L"Rousefleet";

// A line that names a name of megabytes keeps its ends, as in the Linux
// window, whose box took minutes to lay it out whole.
std::wstring Shown(const std::string& text) { return EachLineWithoutItsMiddle(WideFromText(text), kMostShownUnits); }

}  // namespace

void WinPlatform::ShowMessage(const std::string& text) {
    ::MessageBoxW(owner_, Shown(text).c_str(), kTitle, MB_OK | MB_TASKMODAL);
}

void WinPlatform::ShowException(const std::string& text) {
    ::MessageBoxW(owner_, Shown(text).c_str(), kTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::optional<std::string> WinPlatform::ExecuteOpenDialog() {
    // Long paths need more than MAX_PATH; the dialog says when it is too short.
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&dialog)) return std::nullopt;
    // In UTF-8, which holds every name: ANSI would make "лаб.txt" "???.txt".
    return BytesFrom(file.data(), CP_UTF8);
}

bool WinPlatform::FileExists(const std::string& path) {
    const std::wstring wide = WideFromText(path);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WinPlatform::WindowInFront() { return owner_ && ::GetForegroundWindow() == owner_; }

void WinPlatform::AskForAttention() {
    if (!owner_) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = owner_;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    ::FlashWindowEx(&flash);
}
