#pragma once

// What the Windows window's tests share: a machine table, the window with a
// scripted desktop, network and clock, and the ways to look at it (its
// controls' places, its items' texts, the list as it paints itself). Needs a
// display (scripts/windows.sh --test runs them under Xvfb).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "core/WindowLayout.h"
#include "win/Gdi.h"
#include "win/MainWindow.h"

// n machines m0.. at 127.0.0.1...
inline MachineTable Table(int n) {
    MachineTable table;
    for (int i = 0; i < n; ++i) {
        const std::string ip = "127.0.0." + std::to_string(i + 1);
        Machine machine{"m" + std::to_string(i), "00:00:00:00:00:0" + std::to_string(i % 10), ip,
                        ReadMachineAddress(ip)};
        table.machines.push_back(machine);
    }
    table.broadcastText = "127.255.255.255";
    table.broadcastAddress = {127, 255, 255, 255};
    return table;
}

// A child's place in its parent's client area.
inline RECT ChildRect(HWND child) {
    RECT place{};
    ::GetWindowRect(child, &place);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// Handles what is queued until `done` or the time is up.
template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(5);
    }
    return true;
}

// An item's text: what a screen reader says of the row.
inline std::wstring ItemText(HWND list, int item) {
    const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, item, 0);
    if (length == LB_ERR) return L"(no item)";
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(list, LB_GETTEXT, item, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

inline COLORREF Colour(StatusPicture picture) {
    const BarColour colour = ColourOf(picture);
    return RGB(colour.red, colour.green, colour.blue);
}

class WindowTest : public testing::Test {
protected:
    // The rows in `alive` start awake.
    void Make(MachineTable table, const std::vector<int>& alive = {}) {
        std::vector<MachineState> states(table.machines.size());
        for (const int a : alive) states.at(static_cast<std::size_t>(a)).awake = true;
        MakeWith(std::move(table), states);
    }
    // With the load's findings as given.
    void MakeWith(MachineTable table, const std::vector<MachineState>& states) {
        window_.reset();
        window_ = std::make_unique<MainWindow>(::GetModuleHandleW(nullptr), platform_, net_, clock_,
                                               [this] { return platform_.terminateRequests > 0; });
        window_->Fill(std::move(table), states);
    }
    int S(int units) const { return window_->Scaled(units); }
    HWND List() const { return window_->List(); }

    void ClickRow(int row) { ClickRowAt(row, S(kRowHeight), S(100)); }
    void ClickRowAt(int row, int rowHeight, int x) {
        const int y = rowHeight * row + rowHeight / 2;
        ::SendMessageW(List(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::SendMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }
    void Key(int row, WPARAM key) {
        ::SendMessageW(List(), LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        ::SendMessageW(List(), WM_KEYDOWN, key, 0);
        ::SendMessageW(List(), WM_KEYUP, key, 0);
    }
    // What a button sends its window when clicked; BM_CLICK depends on
    // where the pointer and the capture are.
    void Press(HWND button) {
        ::SendMessageW(window_->Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
    }
    void Tick() {
        ::SendMessageW(window_->Handle(), WM_TIMER, MainWindow::kPollTimer, 0);
    }
    std::vector<RowState> States() const {
        std::vector<RowState> out;
        for (std::size_t row = 0; row < window_->Cycle().RowCount(); ++row) out.push_back(window_->Cycle().State(row));
        return out;
    }

    // The list as it paints itself, 32-bit pixels, row 0 at the top.
    struct Picture {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        COLORREF At(int x, int y) const {
            const std::uint32_t p = pixels.at(static_cast<std::size_t>(y) * width + x);
            return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
    };
    Picture PaintList() const {
        RECT client{};
        ::GetClientRect(List(), &client);
        Picture picture{client.right, client.bottom, {}};
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), picture.width, -picture.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC screen = ::GetDC(nullptr);
        GdiObject<HBITMAP> bitmap(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        HDC dc = ::CreateCompatibleDC(screen);
        {
            Selected selected(dc, bitmap.Get());
            ::SendMessageW(List(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
            ::GdiFlush();
            const auto* p = static_cast<const std::uint32_t*>(bits);
            picture.pixels.assign(p, p + static_cast<std::size_t>(picture.width) * picture.height);
        }
        ::DeleteDC(dc);
        ::ReleaseDC(nullptr, screen);
        return picture;
    }
    // Whether anything but the row's background was painted in [left, right),
    // the focus frame's lines along the row's top and bottom not counted.
    static bool Inked(const Picture& picture, int row, int rowHeight, int left, int right) {
        const COLORREF background = picture.At(right - 1, row * rowHeight + 2);
        for (int y = row * rowHeight + 2; y < (row + 1) * rowHeight - 2; ++y)
            for (int x = left; x < right; ++x)
                if (picture.At(x, y) != background) return true;
        return false;
    }

    // Handles everything queued, as the loop would before a screen reader asks.
    static void Settle() {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // The items' texts once the window has had its turn.
    std::vector<std::wstring> Items() const {
        Settle();
        std::vector<std::wstring> out;
        const LRESULT count = ::SendMessageW(List(), LB_GETCOUNT, 0, 0);
        for (int item = 0; item < count; ++item) out.push_back(ItemText(List(), item));
        return out;
    }
    // The buttons and the poll timer as the runner wants them.
    void ExpectWindowStateOfTheRunner() const {
        const WakeCycle& cycle = window_->Cycle();
        EXPECT_EQ(::IsWindowEnabled(window_->RestButton()) != FALSE, cycle.AcceptsInput());
        EXPECT_EQ(::IsWindowEnabled(window_->WakeButton()) != FALSE, cycle.AcceptsInput());
        EXPECT_EQ(window_->Polling(), cycle.Polls());
    }

    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
    std::unique_ptr<MainWindow> window_;
};
