// The one window procedure of a window that works for an object
// (win/WindowProc.h): its owner from WM_NCCREATE, only the messages it
// takes, its errors kept from the system's frames, and nothing reaching it
// once its window is being destroyed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "win/MessageWindow.h"
#include "win/WindowProc.h"

namespace {

constexpr UINT kTaken = WM_APP + 7;
constexpr UINT kNotTaken = WM_APP + 8;

// Throws what wParam says: 0 nothing, 1 a std::exception, 2 anything else.
struct Recorder {
    bool Takes(UINT message) const { return message == kTaken || message == WM_DESTROY || message == WM_NCDESTROY; }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM) {
        handled.push_back(message);
        if (wParam == 1) throw std::runtime_error("the handler failed");
        if (wParam == 2) throw 7;
        return 42;
    }
    LRESULT Failed(UINT, WPARAM, LPARAM, const char* what) {
        failures.push_back(what ? what : "(nothing said)");
        return 9;
    }
    std::vector<UINT> handled;
    std::vector<std::string> failures;
};

TEST(WindowProcedure, HandsTakenMessagesToItsOwnerAndItsErrorsToFailed) {
    Recorder owner;
    OwnedWindow window(MakeMessageWindow(L"RousefleetWindowProcTest", &WindowProcedure<Recorder>::Run, &owner));
    ASSERT_TRUE(window) << ::GetLastError();
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
        LRESULT result;
        std::vector<UINT> handled;
        std::vector<std::string> failures;
    } rows[] = {
        {"taken", kTaken, 0, 42, {kTaken}, {}},
        {"not taken goes to the system", kNotTaken, 0, 0, {}, {}},
        {"an exception is told with its text", kTaken, 1, 9, {kTaken}, {"the handler failed"}},
        {"anything else thrown is told without one", kTaken, 2, 9, {kTaken}, {"(nothing said)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        owner.handled.clear();
        owner.failures.clear();
        EXPECT_EQ(::SendMessageW(window.get(), row.message, row.wParam, 0), row.result);
        EXPECT_EQ(owner.handled, row.handled);
        EXPECT_EQ(owner.failures, row.failures);
    }
}

// The destroyer clears the back-pointer first: the owner, part way through
// its destructor, hears nothing of its window's end though it takes it.
TEST(WindowProcedure, AnOwnedWindowDestroyedTellsItsOwnerNothing) {
    Recorder owner;
    OwnedWindow window(MakeMessageWindow(L"RousefleetWindowProcTest", &WindowProcedure<Recorder>::Run, &owner));
    ASSERT_TRUE(window) << ::GetLastError();
    const HWND handle = window.get();
    window.reset();
    EXPECT_FALSE(::IsWindow(handle));
    EXPECT_TRUE(owner.handled.empty());
}

}  // namespace
