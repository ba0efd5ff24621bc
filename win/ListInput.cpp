#include "win/ListInput.h"

#include <commctrl.h>

#include <exception>
#include <utility>

// The list box leaves its user data to its owner: it holds this object.
ListInput::ListInput(HWND list, int rowHeight, RowClick click, RowClick letGo, RowMenu menu, Platform& platform)
    : list_(list),
      rowHeight_(rowHeight > 0 ? rowHeight : 1),
      click_(std::move(click)),
      letGo_(std::move(letGo)),
      menu_(std::move(menu)),
      platform_(platform) {
    SetWindowOwner(list_, this);
    original_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(list_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure<ListInput>::Run)));
}

ListInput::~ListInput() { Detach(); }

void ListInput::RelayTo(HWND tooltip, RowHover hovered) {
    tooltip_ = tooltip;
    hovered_ = std::move(hovered);
}

void ListInput::Detach() {
    if (!original_) return;
    ::SetWindowLongPtrW(list_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    SetWindowOwner(list_, nullptr);
    original_ = nullptr;
}

LRESULT ListInput::Default(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::CallWindowProcW(original_, list_, message, wParam, lParam);
}

LRESULT ListInput::Failed(UINT message, WPARAM wParam, LPARAM lParam, const char* what) {
    platform_.ShowException(what ? what : "");
    return Default(message, wParam, lParam);
}

LRESULT ListInput::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (tooltip_ && message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) {
        if (message == WM_MOUSEMOVE) {
            const auto row = RowAt(static_cast<short>(HIWORD(lParam)));
            if (row != hoveredRow_) {
                hoveredRow_ = row;
                if (hovered_) hovered_(row);
            }
        }
        MSG relayed{list_, message, wParam, lParam, static_cast<DWORD>(::GetMessageTime()), {}};
        ::SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
    }
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const LRESULT result = Default(message, wParam, lParam);
        ::ReleaseCapture();  // the list would track a drag selection otherwise
        if (const auto row = RowAt(static_cast<short>(HIWORD(lParam)))) click_(*row);
        return result;
    }
    case WM_GETDLGCODE: {
        // Enter on a row is the row's, not the dialog manager's default
        // button; Tab and the access keys stay the dialog manager's.
        const LRESULT code = Default(message, wParam, lParam);
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key && (key->message == WM_KEYDOWN || key->message == WM_CHAR) && key->wParam == VK_RETURN)
            return code | DLGC_WANTMESSAGE;
        return code;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE || wParam == VK_RETURN || wParam == VK_DELETE) {
            if (const auto row = CurrentRow()) (wParam == VK_DELETE ? letGo_ : click_)(*row);
            return 0;
        }
        break;
    case WM_CONTEXTMENU:
        Menu(lParam);
        return 0;
    case WM_CHAR:
        // Space and Enter are already taken as clicks; no beep, no search.
        if (wParam == L' ' || wParam == L'\r') return 0;
        break;
    case WM_NCDESTROY: {
        // The list box's own procedure ends its life.
        const WNDPROC original = original_;
        Detach();
        return ::CallWindowProcW(original, list_, message, wParam, lParam);
    }
    default: break;
    }
    return Default(message, wParam, lParam);
}

// From the keyboard (-1) the menu goes beside the current row, else where
// the button was released; below the rows there is none.
void ListInput::Menu(LPARAM where) {
    if (where == -1) {
        const auto row = CurrentRow();
        RECT place{};
        if (!row || ::SendMessageW(list_, LB_GETITEMRECT, *row, reinterpret_cast<LPARAM>(&place)) == LB_ERR) return;
        POINT at{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
        ::ClientToScreen(list_, &at);
        menu_(*row, at);
        return;
    }
    const POINT at{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
    POINT inList = at;
    ::ScreenToClient(list_, &inList);
    if (const auto row = RowAt(inList.y)) menu_(*row, at);
}

std::optional<std::size_t> ListInput::CurrentRow() const {
    const LRESULT caret = ::SendMessageW(list_, LB_GETCARETINDEX, 0, 0);
    if (caret < 0 || static_cast<std::size_t>(caret) >= RowCount()) return std::nullopt;
    return static_cast<std::size_t>(caret);
}

std::size_t ListInput::RowCount() const {
    const LRESULT count = ::SendMessageW(list_, LB_GETCOUNT, 0, 0);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// Item i is row i: the window keeps one item per row, in order.
std::optional<std::size_t> ListInput::RowAt(int y) const {
    if (y < 0) return std::nullopt;
    const LRESULT top = ::SendMessageW(list_, LB_GETTOPINDEX, 0, 0);
    if (top < 0) return std::nullopt;
    const std::size_t row = static_cast<std::size_t>(top) + static_cast<std::size_t>(y / rowHeight_);
    if (row >= RowCount()) return std::nullopt;
    return row;
}
