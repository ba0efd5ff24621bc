// The Windows desktop for the core (win/WinPlatform): whether the window is
// in front, which paths are files, names in the ANSI code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "TempDir.h"
#include "WindowFixture.h"
#include "base/AnsiText.h"
#include "base/UniqueHandle.h"
#include "core/Elision.h"
#include "win/WinPlatform.h"

namespace {

// The window's own desktop says whether the user works in it; the cycle
// decides when to ask for attention (tests/test_core.cpp).
TEST(WinDesktop, TheWindowIsInFrontOnlyWhileItIsTheForegroundWindow) {
    FakeNetwork net;
    FakeClock clock;
    WinPlatform platform;
    EXPECT_FALSE(platform.WindowInFront()) << "no window yet";
    MainWindow window(::GetModuleHandleW(nullptr), platform, net, clock, [] { return false; });
    platform.SetOwner(window.Handle());
    window.Show();
    ::SetForegroundWindow(window.Handle());
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == window.Handle(); }));
    EXPECT_TRUE(platform.WindowInFront());
    const std::unique_ptr<std::remove_pointer_t<HWND>, decltype(&::DestroyWindow)> elsewhere(
        ::CreateWindowExW(0, L"STATIC", L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                          nullptr, ::GetModuleHandleW(nullptr), nullptr),
        &::DestroyWindow);
    ASSERT_TRUE(elsewhere);
    ::SetForegroundWindow(elsewhere.get());
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == elsewhere.get(); }));
    EXPECT_FALSE(platform.WindowInFront());
    platform.AskForAttention();  // asks without taking the foreground
    EXPECT_EQ(::GetForegroundWindow(), elsewhere.get());
}

// The text of the message box this thread shows, read from inside the box's
// own loop, which it then closes.
std::wstring g_boxText;
bool g_boxSeen = false;

void CALLBACK ReadTheBox(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = ::FindWindowW(L"#32770", L"Rousefleet");
    if (!box) return;
    ::KillTimer(nullptr, timer);
    // A box's text is its static control 0xFFFF.
    const HWND text = ::GetDlgItem(box, 0xFFFF);
    std::wstring read(static_cast<std::size_t>(::GetWindowTextLengthW(text)) + 1, L'\0');
    read.resize(static_cast<std::size_t>(::GetWindowTextW(text, read.data(), static_cast<int>(read.size()))));
    g_boxText = read;
    g_boxSeen = true;
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// A line that named a name of megabytes took the Linux window's box minutes
// to lay out: each line keeps its two ends, in both windows.
TEST(WinDesktop, ABoxKeepsTheTwoEndsOfAHugeLine) {
    WinPlatform platform;
    g_boxSeen = false;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &ReadTheBox);
    ASSERT_NE(timer, 0u);
    const std::string name = "head-" + std::string(200'000, 'x') + "-tail";
    platform.ShowMessage("MP failed to 00:00:00:00:00:42\nThe address of " + name + " is not an IPv4 address");
    if (!g_boxSeen) ::KillTimer(nullptr, timer);
    ASSERT_TRUE(g_boxSeen);
    EXPECT_LE(g_boxText.size(), kMostShownUnits + 40);
    EXPECT_EQ(g_boxText.rfind(L"MP failed to 00:00:00:00:00:42\nThe address of head-xxx", 0), 0u);
    EXPECT_NE(g_boxText.find(L"xxx-tail is not an IPv4 address"), std::wstring::npos);
}

class DesktopTest : public TempDirTest {};

TEST_F(DesktopTest, OnlyFilesExistForTheListAndNamesAreReadInTheAnsiCodePage) {
    Write("machines.txt", "b\n");
    std::filesystem::create_directory(dir_ / "folder");
    const struct {
        std::string path;
        bool exists;
    } cases[] = {
        {"machines.txt", true},
        {(dir_ / "machines.txt").string(), true},
        {"folder", false},
        {"missing.txt", false},
        {"", false},
    };
    WinPlatform platform;
    for (const auto& c : cases) EXPECT_EQ(platform.FileExists(c.path), c.exists) << '"' << c.path << '"';

    // A name in the ANSI code page, as a list file written on that system holds it.
    const std::string ansiName = "caf\xe9.txt";
    const std::wstring wideName = WideFromAnsi(ansiName);
    ASSERT_FALSE(wideName.empty());
    UniqueHandle made(::CreateFileW((dir_.wstring() + L"\\" + wideName).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(made.Valid());
    made.Reset();
    EXPECT_TRUE(platform.FileExists(ansiName));
    EXPECT_EQ(ReadWholeFile(ansiName), "");
}

}  // namespace
