#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/Platform.h"
#include "win/WindowProc.h"

// The list's own mouse and keys, taken from the list box by subclassing it:
// a click (or a quick second one), Space or Enter on a row is one click of
// the wake cycle, handed on; Enter stays the row's, not the dialog's, while
// Tab and Shift+Tab leave the list as in any dialog. Delete
// on the current row lets it go; the row's menu is asked for by the right
// button, or from the keyboard (the menu key, Shift+F10) at the current row.
// The list's window procedure is replaced, not chained with
// SetWindowSubclass: that keeps its data in a window property, a round trip
// to Wine's server on every message, and the list takes one message per row
// whenever its items are rewritten.
class ListInput {
public:
    using RowClick = std::function<void(std::size_t row)>;
    // The row and where on the screen its menu goes.
    using RowMenu = std::function<void(std::size_t row, POINT at)>;

    // `rowHeight` in pixels. An error escaping a handler is shown on `platform`.
    ListInput(HWND list, int rowHeight, RowClick click, RowClick letGo, RowMenu menu, Platform& platform);
    // Lets go of the list if it is still there.
    ~ListInput();
    ListInput(const ListInput&) = delete;
    ListInput& operator=(const ListInput&) = delete;

    // The row under the pointer, or none, as it changes.
    using RowHover = std::function<void(std::optional<std::size_t> row)>;
    // Hands the list's mouse messages to `tooltip` (TTM_RELAYEVENT) and
    // says which row the pointer is over whenever that changes, so that the
    // tip can be given that row's text.
    void RelayTo(HWND tooltip, RowHover hovered);

    // The rows' height in pixels, once the window's resolution changed.
    void SetRowHeight(int rowHeight) { rowHeight_ = rowHeight > 0 ? rowHeight : 1; }

private:
    friend struct WindowProcedure<ListInput>;
    // Every message until the list is let go.
    bool Takes(UINT) const { return original_ != nullptr; }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Shows the error; the list handles the message as it would.
    LRESULT Failed(UINT message, WPARAM wParam, LPARAM lParam, const char* what);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) const;
    void Detach();
    // The row under a point of the list's client area, if any.
    std::optional<std::size_t> RowAt(int y) const;
    std::optional<std::size_t> CurrentRow() const;
    std::size_t RowCount() const;
    void Menu(LPARAM where);

    HWND list_;
    int rowHeight_;
    RowClick click_;
    RowClick letGo_;
    RowMenu menu_;
    Platform& platform_;
    WNDPROC original_ = nullptr;  // the list box's own; none once let go
    HWND tooltip_ = nullptr;
    RowHover hovered_;
    std::optional<std::size_t> hoveredRow_;
};
