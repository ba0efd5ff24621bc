#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/Platform.h"

// The list's own mouse and keys, taken from the list box by subclassing it:
// a click (or a quick second one), Space or Enter on a row is one click of
// the wake cycle, handed on; Enter stays the row's, not the dialog's.
// The list's window procedure is replaced, not chained with
// SetWindowSubclass: that keeps its data in a window property, a round trip
// to Wine's server on every message, and the list takes one message per row
// whenever its items are rewritten.
class ListInput {
public:
    using RowClick = std::function<void(std::size_t row)>;

    // `rowHeight` in pixels. An error escaping a click is shown on `platform`.
    ListInput(HWND list, int rowHeight, RowClick click, Platform& platform);
    // Lets go of the list if it is still there.
    ~ListInput();
    ListInput(const ListInput&) = delete;
    ListInput& operator=(const ListInput&) = delete;

    // The rows' height in pixels, once the window's resolution changed.
    void SetRowHeight(int rowHeight) { rowHeight_ = rowHeight > 0 ? rowHeight : 1; }

private:
    static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnListMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) const;
    void Detach();
    // The row under a point of the list's client area, if any.
    std::optional<std::size_t> RowAt(int y) const;
    std::size_t RowCount() const;

    HWND list_;
    int rowHeight_;
    RowClick click_;
    Platform& platform_;
    WNDPROC original_ = nullptr;  // the list box's own; none once let go
};
