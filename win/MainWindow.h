#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Network.h"
#include "core/WakeCycle.h"
#include "inventory/MachineList.h"
#include "inventory/Platform.h"
#include "win/Gdi.h"

// The Win32 window over the wake cycle: an owner-drawn list of machines
// (status bar, name, time since the wake packet), "Rest" and "Wake" below
// it, and a 5-second poll while machines are pending. Everything it shows
// comes from WakeCycle; it only forwards clicks, keys, buttons and ticks.
class MainWindow {
public:
    // The status bars' colours: awake, asleep, marked or waking.
    static constexpr COLORREF kGreen = RGB(34, 177, 76);
    static constexpr COLORREF kRed = RGB(237, 28, 36);
    static constexpr COLORREF kYellow = RGB(255, 242, 0);
    static constexpr UINT_PTR kPollTimer = 1;
    static constexpr UINT kPollMs = 5000;
    static constexpr int kRestId = 101;
    static constexpr int kWakeId = 102;

    // Made hidden, at the designed size; Load or Fill then give it its rows.
    MainWindow(HINSTANCE instance, Platform& platform, Network& net);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Start-up: the network, the list file, the first probes; then the rows.
    // A failure is handed back, not shown.
    std::optional<LoadFailure> Load();
    // Sizes the window to the machines and shows one row per machine.
    void Fill(MachineTable table);

    HWND Handle() const { return window_.get(); }
    HWND List() const { return list_; }
    HWND RestButton() const { return rest_; }
    HWND WakeButton() const { return wake_; }
    const WakeCycle& Cycle() const { return cycle_; }
    bool Polling() const { return polling_; }
    // Design units to pixels at the screen's resolution (96 dpi is 1:1).
    int Scaled(int units) const { return ::MulDiv(units, dpi_, 96); }
    // The tallest client area (in design units) that fits the monitor's work
    // area with the window's frame.
    int MaxClientHeight() const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleList(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateChildren();
    void PlaceButtons();
    void DrawRow(const DRAWITEMSTRUCT& item);
    void RowClick(std::size_t row);
    void RestClick();
    void WakeClick();
    void PollTick();
    void PollDone();
    void ShowRows();
    void ShowWindowState();
    std::optional<std::size_t> RowAt(int y) const;

    // Destroys the window without calling back into a half-destroyed owner.
    struct WindowDestroyer {
        void operator()(HWND window) const;
    };

    Platform& platform_;
    Network& net_;
    std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer> window_;
    HWND list_ = nullptr;
    HWND rest_ = nullptr;
    HWND wake_ = nullptr;
    int dpi_ = 96;
    GdiObject<HFONT> uiFont_;
    GdiObject<HFONT> nameFont_;
    GdiObject<HBRUSH> barBrushes_[3];

    WakeCycle cycle_{MachineTable{}};
    std::vector<std::wstring> names_;
    bool polling_ = false;

    // The poll's probes run on a worker; the answers come back by a posted
    // message. Declared last, so that the worker has ended before anything
    // it touches goes.
    std::vector<std::size_t> pollRows_;
    std::mutex answersMutex_;
    std::vector<bool> answers_;
    std::jthread prober_;
};
