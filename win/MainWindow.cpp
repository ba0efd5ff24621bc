#include "win/MainWindow.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/AnsiText.h"
#include "core/Elapsed.h"
#include "core/WindowLayout.h"
#include "win/Entry.h"
#include "win/Texts.h"

namespace {

constexpr const wchar_t* kClassName = L"RousefleetWindow";
constexpr const wchar_t* kCaption = L"Rousefleet";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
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

int ScreenDpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

HFONT MessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
    return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, Platform& platform, Network& net, Clock& clock,
                       std::function<bool()> terminateRequested, int show)
    : platform_(platform),
      terminateRequested_(std::move(terminateRequested)),
      show_(show),
      dpi_(ScreenDpi()),
      runner_(net, platform, clock, *this) {
    RegisterWindowClass(instance, &MainWindow::WindowProc);
    uiFont_ = GdiObject<HFONT>(MessageFont());
    painter_.emplace(dpi_, uiFont_.Get());

    RECT frame{0, 0, Scaled(kDesignedClientWidth), Scaled(kDesignedClientHeight)};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    window_.reset(::CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    instance, this));
    if (!window_) throw std::runtime_error("the window could not be made");
    CreateChildren();
}

// The window and its children go first, while everything they call back
// into is still there.
MainWindow::~MainWindow() { window_.reset(); }

void MainWindow::WindowDestroyer::operator()(HWND window) const {
    // A window the user closed is gone already; both calls then just fail.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
}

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
    rest_ = ::CreateWindowExW(0, L"BUTTON", L"Rest", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              Scaled(kRestLeft), 0, Scaled(kButtonWidth), Scaled(kButtonHeight), Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRestId)), instance, nullptr);
    wake_ = ::CreateWindowExW(0, L"BUTTON", L"Wake", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              Scaled(kWakeLeft), 0, Scaled(kButtonWidth), Scaled(kButtonHeight), Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kWakeId)), instance, nullptr);
    if (!list_ || !rest_ || !wake_) throw std::runtime_error("the window's controls could not be made");
    for (HWND control : {list_, rest_, wake_})
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont_.Get()), FALSE);
    input_.emplace(list_, Scaled(kRowHeight), [this](std::size_t row) { RowClick(row); }, platform_);
    items_.emplace(list_);
    poll_.emplace(Handle(), kPollTimer, kPollInterval);
    PlaceButtons();
}

void MainWindow::Fill(MachineTable table) {
    names_.clear();
    names_.reserve(table.machines.size());
    // Notepad saves UTF-8 by default: a list that is valid UTF-8 is read as
    // such, any other in the ANSI code page as it always was.
    const UINT codePage = table.namesUtf8 ? CP_UTF8 : CP_ACP;
    for (const auto& machine : table.machines) names_.push_back(WideFrom(machine.name, codePage));

    // Every row more or fewer than the designed four moves the bottom edge;
    // the list grows with it once, then keeps its height. A list taller than
    // the screen scrolls inside a window that fits it.
    const WindowLayout layout = LayoutFor(table.machineCount, MaxClientHeight());
    const int delta = Scaled(layout.clientHeight) - Scaled(kDesignedClientHeight);
    RECT outer{};
    ::GetWindowRect(Handle(), &outer);
    ::SetWindowPos(Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + delta,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowPos(list_, nullptr, 0, 0, Scaled(kListWidth), Scaled(kListHeight) + delta,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceButtons();
    runner_.Fill(std::move(table));  // shows the rows and the window's state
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

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->window_) return ::DefWindowProcW(window, message, wParam, lParam);
    // An error must not unwind through the system's frames: it is shown,
    // and the message counts as handled.
    try {
        return self->OnMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        self->platform_.ShowException(error.what());
    } catch (...) {
        self->platform_.ShowException("");
    }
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
        PlaceButtons();
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kRestId) runner_.Rest();
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kWakeId) runner_.Wake();
        return 0;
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

std::wstring MainWindow::ElapsedOf(std::optional<double> days) const {
    return days ? ElapsedText(ShowElapsed(*days)) : std::wstring();
}

std::wstring MainWindow::Describe(std::size_t row) const {
    const WakeCycle& cycle = Cycle();
    return RowDescription(row < names_.size() ? names_[row] : std::wstring(), cycle.Described(row),
                          ElapsedOf(cycle.WaitedFor(row)));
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
}

void MainWindow::ShowRows() {
    std::vector<std::wstring> texts;
    texts.reserve(Cycle().RowCount());
    for (std::size_t row = 0; row < Cycle().RowCount(); ++row) texts.push_back(Describe(row));
    items_->SetAll(texts);
    ::InvalidateRect(list_, nullptr, FALSE);
}

// The buttons take presses, and the poll runs, exactly when the cycle says.
void MainWindow::ShowWindowState() {
    ::EnableWindow(rest_, runner_.AcceptsInput());
    ::EnableWindow(wake_, runner_.AcceptsInput());
    poll_->Run(runner_.Polls());
}
