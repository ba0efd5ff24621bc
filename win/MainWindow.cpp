#include "win/MainWindow.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <commctrl.h>

#include "base/AnsiText.h"
#include "core/Elapsed.h"
#include "core/Elision.h"
#include "core/RowDescription.h"
#include "core/WindowLayout.h"
#include "base/Diagnostics.h"
#include "base/ErrorText.h"
#include "win/Dpi.h"
#include "win/Entry.h"
#include "win/Texts.h"

namespace {

constexpr const wchar_t* kClassName = L"RousefleetWindow";
constexpr const wchar_t* kCaption = L"Rousefleet";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
constexpr int kCreateAttempts = 5;
constexpr DWORD kCreateRetryMs = 1000;
// Rows' texts held back by ShowRow are written when this comes.
constexpr UINT kFlushItemsMessage = WM_APP + 1;

ATOM RegisterWindowClass(HINSTANCE instance, WNDPROC proc) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    // A second window in the same process (tests) finds the class there.
    return ::RegisterClassExW(&windowClass);
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, Platform& platform, Network& net, Clock& clock,
                       std::function<bool()> terminateRequested, int show)
    : platform_(platform),
      terminateRequested_(std::move(terminateRequested)),
      show_(show),
      dpi_(SystemDpi()),
      runner_(net, platform, clock, *this) {
    RegisterWindowClass(instance, &WindowProcedure<MainWindow>::Run);
    uiFont_ = GdiObject<HFONT>(MessageFontFor(dpi_));
    painter_.emplace(dpi_, uiFont_.Get());

    RECT frame{0, 0, Scaled(kDesignedClientWidth), Scaled(kDesignedClientHeight)};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    // Under Wine, with programs starting and ending side by side, a thread
    // can be handed a desktop window that is gone by the time it makes its
    // window, and keeps it: every try fails (error 1400). Setting the
    // thread's desktop again drops what it kept, so the next try asks for
    // the desktop anew. Why is said each time.
    for (int attempt = 1;; ++attempt) {
        window_.reset(::CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                        instance, this));
        if (window_) break;
        const DWORD error = ::GetLastError();
        const std::string why =
            "the window could not be made (" + SystemErrorText(static_cast<int>(error)) + ", error " + std::to_string(error) + ")";
        if (attempt == kCreateAttempts) throw std::runtime_error(why);
        Diagnose(why + ", trying again");
        ::Sleep(kCreateRetryMs);
        ::SetThreadDesktop(::GetThreadDesktop(::GetCurrentThreadId()));
    }
    CreateChildren();
    // Made on a monitor of another resolution than the system's.
    if (const int dpi = WindowDpi(Handle()); dpi != dpi_) ApplyDpi(dpi, nullptr);
}

// The window and its children go first, while everything they call back
// into is still there.
MainWindow::~MainWindow() { window_.reset(); }

void MainWindow::CreateChildren() {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(Handle(), GWLP_HINSTANCE));
    // Tab order is creation order: list, Rest, Wake. The list has no border:
    // the designed 177 holds four rows of 44 and a border would cost a row.
    // Its items' texts are the rows' descriptions, for screen readers.
    list_ = ::CreateWindowExW(0, L"LISTBOX", L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_OWNERDRAWFIXED |
                                  LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
                              Scaled(kListLeft), Scaled(kListTop), Scaled(kListWidth), Scaled(kListHeight),
                              Handle(), nullptr, instance, nullptr);
    // Alt+R and Alt+W press them; a screen reader names them without the "&".
    rest_ = ::CreateWindowExW(0, L"BUTTON", L"&Rest", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              Scaled(kRestLeft), 0, Scaled(kButtonWidth), Scaled(kButtonHeight), Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRestId)), instance, nullptr);
    wake_ = ::CreateWindowExW(0, L"BUTTON", L"&Wake", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              Scaled(kWakeLeft), 0, Scaled(kButtonWidth), Scaled(kButtonHeight), Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kWakeId)), instance, nullptr);
    if (!list_ || !rest_ || !wake_) throw std::runtime_error("the window's controls could not be made");
    for (HWND control : {list_, rest_, wake_})
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont_.Get()), FALSE);
    input_.emplace(
        list_, Scaled(kRowHeight), [this](std::size_t row) { RowClick(row); },
        [this](std::size_t row) { runner_.StopWaiting(row); }, [this](std::size_t row, POINT at) { RowMenu(row, at); },
        platform_);
    // The names a row cuts short and what its colour cannot say (an answer
    // from another MAC, an unknown machine), under the pointer: the row's
    // description, as a screen reader hears it. No "&" prefixes: a name is
    // plain text.
    tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                                 instance, nullptr);
    if (tooltip_) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND;
        tool.hwnd = Handle();
        tool.uId = reinterpret_cast<UINT_PTR>(list_);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        // A long name wraps instead of running off the screen.
        ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, Scaled(kListWidth));
        input_->RelayTo(tooltip_, [this](std::optional<std::size_t> row) {
            tipRow_ = row;
            UpdateTip();
        });
    }
    items_.emplace(list_);
    poll_.emplace(Handle(), kPollTimer, kPollInterval);
    PlaceButtons();
}

void MainWindow::Fill(MachineTable table, const std::vector<MachineState>& states) {
    names_.clear();
    names_.reserve(table.machines.size());
    // Notepad saves UTF-8 by default: a list that is valid UTF-8 is read as
    // such, any other in the ANSI code page as it always was.
    const UINT codePage = table.namesUtf8 ? CP_UTF8 : CP_ACP;
    // The ends of a name of megabytes, which no row or tooltip can show.
    for (const auto& machine : table.machines)
        names_.push_back(WithoutItsMiddle(WideFrom(machine.name, codePage), kMostShownUnits));

    rows_ = table.machineCount();
    FitToLayout();
    runner_.Fill(std::move(table), states);  // shows the rows and the window's state
}

// Every row more or fewer than the designed four moves the bottom edge; the
// list grows with it once, then keeps its height. A list taller than the
// screen scrolls inside a window that fits it.
void MainWindow::FitToLayout() {
    const WindowLayout layout = LayoutFor(rows_, MaxClientHeight());
    layout_ = layout;
    RECT outer{};
    RECT client{};
    ::GetWindowRect(Handle(), &outer);
    ::GetClientRect(Handle(), &client);
    const int frameWidth = (outer.right - outer.left) - client.right;
    const int frameHeight = (outer.bottom - outer.top) - client.bottom;
    ::SetWindowPos(Handle(), nullptr, 0, 0, Scaled(kDesignedClientWidth) + frameWidth,
                   Scaled(layout.clientHeight) + frameHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceList();
    PlaceButtons();
}

void MainWindow::PlaceList() {
    RECT client{};
    ::GetClientRect(Handle(), &client);
    const int height = ListHeightIn(::MulDiv(client.bottom, 96, dpi_), layout_);
    ::SetWindowPos(list_, nullptr, Scaled(kListLeft), Scaled(kListTop), Scaled(kListWidth), Scaled(height),
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

// Moved to a monitor of another resolution: fonts, rows, controls and the
// window take their sizes for it; the window goes where the system says.
void MainWindow::ApplyDpi(int dpi, const RECT* suggested) {
    dpi_ = dpi;
    GdiObject<HFONT> font(MessageFontFor(dpi_));
    for (HWND control : {list_, rest_, wake_})
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), FALSE);
    painter_.emplace(dpi_, font.Get());
    uiFont_ = std::move(font);  // the old one goes once nothing uses it
    ::SendMessageW(list_, LB_SETITEMHEIGHT, 0, Scaled(kRowHeight));
    if (tooltip_) ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, Scaled(kListWidth));
    input_->SetRowHeight(Scaled(kRowHeight));
    for (HWND button : {rest_, wake_})
        ::SetWindowPos(button, nullptr, 0, 0, Scaled(kButtonWidth), Scaled(kButtonHeight),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (suggested)
        ::SetWindowPos(Handle(), nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    // The suggested size keeps the frame of the old resolution where the
    // system does not scale it: the client area is made exact.
    FitToLayout();
    ::InvalidateRect(Handle(), nullptr, TRUE);
}

void MainWindow::Show() {
    ::ShowWindow(Handle(), show_);
    ::UpdateWindow(Handle());
    ::SetFocus(list_);
}

int MainWindow::RunEventLoop() { return RunMessageLoop(Handle(), terminateRequested_); }

int MainWindow::MaxClientHeight() const {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &monitor)) return kLargestHeight;
    RECT outer{};
    RECT client{};
    ::GetWindowRect(Handle(), &outer);
    ::GetClientRect(Handle(), &client);
    const int frame = (outer.bottom - outer.top) - (client.bottom - client.top);
    const int room = (monitor.rcWork.bottom - monitor.rcWork.top) - frame;
    return ::MulDiv(room, 96, dpi_);
}

void MainWindow::PlaceButtons() {
    RECT client{};
    ::GetClientRect(Handle(), &client);
    const int top = client.bottom - Scaled(kButtonsFromBottom);
    ::SetWindowPos(rest_, nullptr, Scaled(kRestLeft), top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowPos(wake_, nullptr, Scaled(kWakeLeft), top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT MainWindow::Failed(UINT, WPARAM, LPARAM, const char* what) {
    platform_.ShowException(what ? what : "");
    return 0;
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MEASUREITEM: {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        measure->itemHeight = static_cast<UINT>(Scaled(kRowHeight));
        return TRUE;
    }
    case WM_DRAWITEM:
        DrawRow(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_SIZE:
        // Not while the window is minimized: its client area is empty then.
        if (wParam != SIZE_MINIMIZED && list_) {
            PlaceList();
            PlaceButtons();
        }
        return 0;
    case WM_GETMINMAXINFO: {
        // No narrower than the design, no shorter than one row and the buttons.
        RECT frame{0, 0, Scaled(kDesignedClientWidth), Scaled(MinClientHeight(layout_))};
        ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
        return 0;
    }
    case WM_DPICHANGED:
        ApplyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        // Enter: this window is no dialog, so no button is its default and
        // the dialog manager asks for IDOK; the focused button is meant.
        if (id == IDOK && HIWORD(wParam) == BN_CLICKED) {
            const HWND focus = ::GetFocus();
            if ((focus == rest_ || focus == wake_) && ::IsWindowEnabled(focus)) id = ::GetDlgCtrlID(focus);
        }
        if (HIWORD(wParam) == BN_CLICKED && id == kRestId) runner_.Rest();
        if (HIWORD(wParam) == BN_CLICKED && id == kWakeId) runner_.Wake();
        return 0;
    }
    case WM_TIMER:
        if (wParam == kPollTimer) runner_.Tick();
        return 0;
    case kFlushItemsMessage:
        items_->Flush();
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default: break;
    }
    return ::DefWindowProcW(Handle(), message, wParam, lParam);
}

void MainWindow::DrawRow(const DRAWITEMSTRUCT& item) const {
    const WakeCycle& cycle = Cycle();
    if (item.CtlType != ODT_LISTBOX || item.itemID == static_cast<UINT>(-1) || item.itemID >= cycle.RowCount() ||
        item.itemID >= names_.size())
        return;
    const std::size_t row = item.itemID;
    painter_->Draw(item, cycle.Picture(row), names_[row], ElapsedOf(cycle.Elapsed(row)));
}

void MainWindow::RowClick(std::size_t row) {
    if (runner_.Click(row) == WakeCycle::ClickEffect::ClearSelection)
        ::SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void MainWindow::RowMenu(std::size_t row, POINT at) {
    struct MenuDestroyer {
        void operator()(HMENU menu) const { ::DestroyMenu(menu); }
    };
    const std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer> menu(::CreatePopupMenu());
    if (!menu) return;
    const UINT state = runner_.CanStopWaiting(row) ? MF_ENABLED : MF_GRAYED;
    ::AppendMenuW(menu.get(), MF_STRING | state, kStopWaitingId, L"Stop waiting");
    const BOOL chosen = ::TrackPopupMenuEx(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y,
                                           Handle(), nullptr);
    if (chosen == kStopWaitingId) runner_.StopWaiting(row);
}

std::wstring MainWindow::ElapsedOf(std::optional<double> days) const {
    return days ? ElapsedText(ShowElapsed(*days)) : std::wstring();
}

std::wstring MainWindow::Describe(std::size_t row) const {
    const WakeCycle& cycle = Cycle();
    return RowDescription(row < names_.size() ? names_[row] : std::wstring(), cycle.Described(row),
                          cycle.WaitedFor(row), [this](double days) { return ElapsedOf(days); });
}

void MainWindow::UpdateTip() {
    if (!tooltip_) return;
    std::wstring text = tipRow_ && *tipRow_ < Cycle().RowCount() ? Describe(*tipRow_) : std::wstring();
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(list_);
    tool.lpszText = text.data();
    ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    // An empty text shows no tip; a tip for the row left behind goes.
    if (text.empty()) ::SendMessageW(tooltip_, TTM_POP, 0, 0);
}

// A pass reports its rows one by one: the texts are written together, once
// the pass lets the loop run, and only rows in sight are repainted.
void MainWindow::ShowRow(std::size_t row) {
    if (row >= Cycle().RowCount()) return;
    if (items_->Defer(row, Describe(row)) && !::PostMessageW(Handle(), kFlushItemsMessage, 0, 0)) items_->Flush();
    RECT place{};
    RECT client{};
    RECT seen{};
    ::GetClientRect(list_, &client);
    if (::SendMessageW(list_, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&place)) != LB_ERR &&
        ::IntersectRect(&seen, &place, &client))
        ::InvalidateRect(list_, &place, FALSE);
    if (row == tipRow_) UpdateTip();
}

void MainWindow::ShowRows() {
    std::vector<std::wstring> texts;
    texts.reserve(Cycle().RowCount());
    for (std::size_t row = 0; row < Cycle().RowCount(); ++row) texts.push_back(Describe(row));
    items_->SetAll(texts);
    ::InvalidateRect(list_, nullptr, FALSE);
    UpdateTip();
}

// The buttons take presses, and the poll runs, exactly when the cycle says.
void MainWindow::ShowWindowState() {
    // A disabled control keeps the focus, and with it every key: the list
    // takes it over first.
    const HWND focus = ::GetFocus();
    if (!runner_.AcceptsInput() && (focus == rest_ || focus == wake_)) ::SetFocus(list_);
    ::EnableWindow(rest_, runner_.AcceptsInput());
    ::EnableWindow(wake_, runner_.AcceptsInput());
    poll_->Run(runner_.Polls());
}
