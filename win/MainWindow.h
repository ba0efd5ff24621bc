#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/Clock.h"
#include "core/CycleRunner.h"
#include "core/Network.h"
#include "core/Platform.h"
#include "core/StartUp.h"
#include "core/WindowLayout.h"
#include "win/Gdi.h"
#include "win/ListInput.h"
#include "win/ListItems.h"
#include "win/PollTimer.h"
#include "win/RowPainter.h"
#include "win/WindowProc.h"

// The Win32 window over the wake cycle: an owner-drawn list of machines
// (status bar, name, time since the wake packet), "Rest" and "Wake" below
// it, and a poll while machines are pending. It shows what the cycle says
// and forwards clicks, keys, the row menu, buttons and the poll's timer to
// its runner.
class MainWindow : public CycleView, public ProgramWindow {
public:
    static constexpr UINT_PTR kPollTimer = 1;
    static constexpr int kRestId = 101;
    static constexpr int kWakeId = 102;
    // The row menu's one entry, "Stop waiting".
    static constexpr int kStopWaitingId = 103;

    // Made hidden, at the designed size; Fill then gives it its rows. The
    // event loop ends once `terminateRequested` says so; Show shows it as
    // `show` (WinMain's nCmdShow) says.
    MainWindow(HINSTANCE instance, Platform& platform, Network& net, Clock& clock,
               std::function<bool()> terminateRequested, int show = SW_SHOWNORMAL);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void Fill(MachineTable table, const std::vector<MachineState>& states) override;
    void Show() override;
    int RunEventLoop() override;

    void ShowRow(std::size_t row) override;
    void ShowRows() override;
    void ShowWindowState() override;

    HWND Handle() const { return window_.get(); }
    HWND List() const { return list_; }
    HWND RestButton() const { return rest_; }
    HWND WakeButton() const { return wake_; }
    // The list's tooltip: one tool over the whole list, its text the row
    // under the pointer's description.
    HWND Tooltip() const { return tooltip_; }
    const WakeCycle& Cycle() const { return runner_.Cycle(); }
    bool Polling() const { return poll_ && poll_->Running(); }
    // Design units to pixels at the resolution of the window's monitor
    // (96 dpi is 1:1); WM_DPICHANGED rescales everything.
    int Scaled(int units) const { return ::MulDiv(units, dpi_, 96); }
    // The tallest client area (in design units) that fits the monitor's work
    // area with the window's frame.
    int MaxClientHeight() const;

private:
    friend struct WindowProcedure<MainWindow>;
    // Every message once the window is made, until it is destroyed.
    bool Takes(UINT) const { return window_ != nullptr; }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Shows the error; the message counts as handled.
    LRESULT Failed(UINT message, WPARAM wParam, LPARAM lParam, const char* what);

    void CreateChildren();
    void FitToLayout();
    void ApplyDpi(int dpi, const RECT* suggested);
    void PlaceButtons();
    // The list shortened where the window is, so the buttons stay below it.
    void PlaceList();
    void DrawRow(const DRAWITEMSTRUCT& item) const;
    void RowClick(std::size_t row);
    // The row's menu, from the pointer or the keyboard; its entry is
    // offered only for a pending row. Returns once it is closed.
    void RowMenu(std::size_t row, POINT at);
    // What the row shows after its picture and name, and what it says.
    std::wstring ElapsedOf(std::optional<double> days) const;
    std::wstring Describe(std::size_t row) const;
    // The tip's text made the hovered row's description (none below the rows).
    void UpdateTip();

    Platform& platform_;
    std::function<bool()> terminateRequested_;
    int show_;
    int dpi_ = 96;
    int rows_ = 4;  // the design's, until the list is known
    WindowLayout layout_ = LayoutFor(4);
    GdiObject<HFONT> uiFont_;
    std::optional<RowPainter> painter_;
    OwnedWindow window_;
    HWND list_ = nullptr;
    HWND rest_ = nullptr;
    HWND wake_ = nullptr;
    HWND tooltip_ = nullptr;  // owned by the window: destroyed with it
    std::optional<std::size_t> tipRow_;
    std::optional<ListInput> input_;
    std::optional<ListItems> items_;
    std::optional<PollTimer> poll_;
    std::vector<std::wstring> names_;
    CycleRunner runner_;
};
