#include "win/MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/AnsiText.h"
#include "core/StartUp.h"
#include "core/WindowLayout.h"
#include "win/Texts.h"

namespace {

constexpr const wchar_t* kClassName = L"RousefleetWindow";
constexpr const wchar_t* kCaption = L"Rousefleet";
constexpr UINT kProbedMessage = WM_APP + 1;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;

// The design, in units of 1/96 inch.
constexpr int kListLeft = 8, kListTop = 8, kListWidth = 313, kListHeight = 177;
constexpr int kRestLeft = 16, kWakeLeft = 120, kButtonWidth = 80, kButtonHeight = 22;
constexpr int kBarWidth = 22, kNameLeft = 46, kNameWidth = 121, kElapsedLeft = 206;
constexpr int kNameFontPixels = 18;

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

MainWindow::MainWindow(HINSTANCE instance, Platform& platform, Network& net)
    : platform_(platform), net_(net), dpi_(ScreenDpi()) {
    RegisterWindowClass(instance, &MainWindow::WindowProc);
    uiFont_ = GdiObject<HFONT>(MessageFont());
    LOGFONTW name{};
    name.lfHeight = -Scaled(kNameFontPixels);
    name.lfWeight = FW_BOLD;
    name.lfCharSet = DEFAULT_CHARSET;
    name.lfQuality = CLEARTYPE_QUALITY;
    if (uiFont_.Get()) {
        LOGFONTW base{};
        if (::GetObjectW(uiFont_.Get(), sizeof base, &base)) std::copy_n(base.lfFaceName, LF_FACESIZE, name.lfFaceName);
    }
    nameFont_ = GdiObject<HFONT>(::CreateFontIndirectW(&name));
    const COLORREF bars[3] = {kGreen, kRed, kYellow};  // by StatusPicture
    for (int i = 0; i < 3; ++i) barBrushes_[i] = GdiObject<HBRUSH>(::CreateSolidBrush(bars[i]));

    RECT frame{0, 0, Scaled(kDesignedClientWidth), Scaled(kDesignedClientHeight)};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    window_.reset(::CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    instance, this));
    if (!window_) throw std::runtime_error("the window could not be made");
    CreateChildren();
}

MainWindow::~MainWindow() = default;

void MainWindow::WindowDestroyer::operator()(HWND window) const {
    // A window the user closed is gone already; both calls then just fail.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
}

void MainWindow::CreateChildren() {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(Handle(), GWLP_HINSTANCE));
    // Tab order is creation order: list, Rest, Wake. The list has no border:
    // the designed 177 holds four rows of 44 and a border would cost a row.
    list_ = ::CreateWindowExW(0, L"LISTBOX", L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_OWNERDRAWFIXED |
                                  LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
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
    ::SetWindowSubclass(list_, &MainWindow::ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
    PlaceButtons();
}

std::optional<LoadFailure> MainWindow::Load() {
    LoadResult loaded = StartUp(platform_, net_);
    if (loaded.failure) return loaded.failure;
    Fill(std::move(loaded.table));
    return std::nullopt;
}

void MainWindow::Fill(MachineTable table) {
    cycle_ = WakeCycle(std::move(table));
    names_.clear();
    for (std::size_t row = 0; row < cycle_.RowCount(); ++row)
        names_.push_back(WideFromAnsi(cycle_.MachineAt(row).name));

    // Every row more or fewer than the designed four moves the bottom edge;
    // the list grows with it once, then keeps its height. A list taller than
    // the screen scrolls inside a window that fits it.
    const WindowLayout layout = LayoutFor(cycle_.Table().machineCount, MaxClientHeight());
    const int delta = Scaled(layout.clientHeight) - Scaled(kDesignedClientHeight);
    RECT outer{};
    ::GetWindowRect(Handle(), &outer);
    ::SetWindowPos(Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + delta,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowPos(list_, nullptr, 0, 0, Scaled(kListWidth), Scaled(kListHeight) + delta,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceButtons();

    ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(list_, LB_RESETCONTENT, 0, 0);
    ::SendMessageW(list_, LB_INITSTORAGE, cycle_.RowCount(), 0);
    for (std::size_t row = 0; row < cycle_.RowCount(); ++row)
        ::SendMessageW(list_, LB_ADDSTRING, 0, static_cast<LPARAM>(row));
    ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    ShowRows();
    ShowWindowState();
}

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
        return self->Handle(message, wParam, lParam);
    } catch (const std::exception& error) {
        self->platform_.ShowException(error.what());
    } catch (...) {
        self->platform_.ShowException("");
    }
    return 0;
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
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
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kRestId) RestClick();
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kWakeId) WakeClick();
        return 0;
    case WM_TIMER:
        if (wParam == kPollTimer) PollTick();
        return 0;
    case kProbedMessage:
        PollDone();
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default: break;
    }
    return ::DefWindowProcW(Handle(), message, wParam, lParam);
}

// The list's own mouse and keys: a click (or a second, quick one), Space or
// Enter on a row is one click of the wake cycle.
LRESULT CALLBACK MainWindow::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR self) {
    auto* window = reinterpret_cast<MainWindow*>(self);
    try {
        return window->HandleList(message, wParam, lParam);
    } catch (const std::exception& error) {
        window->platform_.ShowException(error.what());
    } catch (...) {
        window->platform_.ShowException("");
    }
    return ::DefSubclassProc(list, message, wParam, lParam);
}

LRESULT MainWindow::HandleList(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const LRESULT result = ::DefSubclassProc(list_, message, wParam, lParam);
        ::ReleaseCapture();  // the list would track a drag selection otherwise
        if (const auto row = RowAt(static_cast<short>(HIWORD(lParam)))) RowClick(*row);
        return result;
    }
    case WM_GETDLGCODE:
        // Enter on a row is the row's, not the dialog manager's default button.
        return ::DefSubclassProc(list_, message, wParam, lParam) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE || wParam == VK_RETURN) {
            const LRESULT caret = ::SendMessageW(list_, LB_GETCARETINDEX, 0, 0);
            if (caret >= 0 && static_cast<std::size_t>(caret) < cycle_.RowCount())
                RowClick(static_cast<std::size_t>(caret));
            return 0;
        }
        break;
    case WM_CHAR:
        // Space and Enter are already taken as clicks; no beep, no search.
        if (wParam == L' ' || wParam == L'\r') return 0;
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(list_, &MainWindow::ListProc, 1);
        break;
    default: break;
    }
    return ::DefSubclassProc(list_, message, wParam, lParam);
}

std::optional<std::size_t> MainWindow::RowAt(int y) const {
    if (y < 0) return std::nullopt;
    const LRESULT top = ::SendMessageW(list_, LB_GETTOPINDEX, 0, 0);
    const auto row = static_cast<std::size_t>(top) + static_cast<std::size_t>(y / Scaled(kRowHeight));
    if (top < 0 || row >= cycle_.RowCount()) return std::nullopt;
    return row;
}

void MainWindow::DrawRow(const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_LISTBOX || item.itemID == static_cast<UINT>(-1) || item.itemID >= cycle_.RowCount())
        return;
    const std::size_t row = item.itemID;
    HDC dc = item.hDC;
    const RECT& area = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(dc, &area, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));

    RECT bar{area.left, area.top, area.left + Scaled(kBarWidth), area.bottom};
    ::FillRect(dc, &bar, barBrushes_[cycle_.Picture(row)].Get());

    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    constexpr UINT kFormat = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    {
        Selected font(dc, nameFont_.Get());
        RECT name{area.left + Scaled(kNameLeft), area.top, area.left + Scaled(kNameLeft + kNameWidth), area.bottom};
        ::DrawTextW(dc, names_[row].c_str(), static_cast<int>(names_[row].size()), &name, kFormat);
    }
    if (const auto elapsed = cycle_.Elapsed(row)) {
        Selected font(dc, uiFont_.Get());
        const std::wstring text = ElapsedText(*elapsed);
        RECT place{area.left + Scaled(kElapsedLeft), area.top, area.right, area.bottom};
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &place, kFormat);
    }
    // Beside the bar: the dotted frame would change the bar's edge pixels.
    if (item.itemState & ODS_FOCUS) {
        RECT focus{bar.right, area.top, area.right, area.bottom};
        ::DrawFocusRect(dc, &focus);
    }
}

void MainWindow::RowClick(std::size_t row) {
    switch (cycle_.Click(row)) {
    case WakeCycle::ClickEffect::Ignored: break;
    case WakeCycle::ClickEffect::ClearSelection: ::SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(-1), 0); break;
    case WakeCycle::ClickEffect::Toggled: {
        RECT place{};
        if (::SendMessageW(list_, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&place)) != LB_ERR)
            ::InvalidateRect(list_, &place, FALSE);
        break;
    }
    }
}

void MainWindow::RestClick() {
    cycle_.Rest();
    ShowRows();
}

void MainWindow::WakeClick() {
    cycle_.Wake(net_, platform_);
    ShowRows();
    ShowWindowState();
}

void MainWindow::PollTick() {
    auto rows = cycle_.BeginTick();
    if (!rows) return;
    std::vector<ProbeTarget> targets;
    targets.reserve(rows->size());
    for (const std::size_t row : *rows) targets.push_back(cycle_.MachineAt(row).Target());
    pollRows_ = std::move(*rows);
    // BeginTick gives no second tick before EndTick, so an earlier worker
    // has posted its answers and is ending or gone.
    if (prober_.joinable()) prober_.join();
    HWND window = Handle();
    prober_ = std::jthread([this, window, targets = std::move(targets)] {
        std::vector<bool> answered;
        try {
            answered = net_.ProbeAllNow(targets);
        } catch (...) {
            answered.assign(targets.size(), false);  // a failed probe is a silent host
        }
        {
            std::lock_guard lock(answersMutex_);
            answers_ = std::move(answered);
        }
        ::PostMessageW(window, kProbedMessage, 0, 0);
    });
}

void MainWindow::PollDone() {
    if (prober_.joinable()) prober_.join();
    std::vector<bool> answered;
    {
        std::lock_guard lock(answersMutex_);
        answered = std::move(answers_);
    }
    cycle_.EndTick(pollRows_, answered, platform_.Now());
    ShowRows();
    ShowWindowState();
}

void MainWindow::ShowRows() { ::InvalidateRect(list_, nullptr, FALSE); }

// While machines are pending the window polls and takes no button presses.
void MainWindow::ShowWindowState() {
    const bool waking = cycle_.Waking();
    if (waking && !polling_) polling_ = ::SetTimer(Handle(), kPollTimer, kPollMs, nullptr) != 0;
    if (!waking && polling_) {
        ::KillTimer(Handle(), kPollTimer);
        polling_ = false;
    }
    ::EnableWindow(rest_, !waking);
    ::EnableWindow(wake_, !waking);
}
