// Standard output on a console (win/ConsoleStream): the list's UTF-8 names
// came out as their bytes in the console's code page ("Ð»Ð°Ð±-pc").
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/UniqueHandle.h"
#include "win/ConsoleStream.h"

namespace {

// What the console shows on its first row.
std::wstring FirstRow(HANDLE screen, DWORD length) {
    std::wstring shown(length, L'\0');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen, shown.data(), length, COORD{0, 0}, &read);
    shown.resize(read);
    return shown;
}

TEST(ConsoleStream, AConsoleShowsTheNamesCharactersAndAFileGetsTheBytes) {
    // A console of the test's own, whatever it was started from.
    ::FreeConsole();
    const bool made = ::AllocConsole() != FALSE;
    UniqueHandle screen(::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr));
    if (!screen.Valid()) GTEST_SKIP() << "no console here (error " << ::GetLastError() << ")";
    {
        ConsoleBuffer buffer(screen.Get());
        ASSERT_TRUE(buffer.IsConsole());
        std::ostream out(&buffer);
        out << "\xd0\xbb\xd0\xb0\xd0\xb1-pc awake\n" << std::flush;
    }
    EXPECT_EQ(FirstRow(screen.Get(), 12), L"\u043b\u0430\u0431-pc awake");

    const std::string path = "console-stream-file.txt";
    {
        UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.Valid());
        EXPECT_FALSE(ConsoleBuffer(file.Get()).IsConsole());
    }
    ::DeleteFileA(path.c_str());
    if (made) ::FreeConsole();
}

}  // namespace
