#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The list box's items: item i is row i, and its text is the row's
// description, which is what a screen reader reads of an owner-drawn item.
// A list box cannot change an item's text in place, so only items whose
// text changed are replaced, and when many changed the list is rebuilt in
// one go; either way the selection, the caret and the scroll position stay.
class ListItems {
public:
    explicit ListItems(HWND list) : list_(list) {}

    // One text per row, now; items are added or dropped to match. Anything
    // held back is settled with it.
    void SetAll(const std::vector<std::wstring>& texts);
    // One row's text, held back until Flush, so that a pass that reports
    // row after row rewrites the list once. True when this is the first
    // text held back since the last flush: the caller arranges one.
    bool Defer(std::size_t row, std::wstring text);
    void Flush();

    std::size_t Count() const { return texts_.size(); }

private:
    struct Place {
        LRESULT selected, caret, top;
    };
    // Brings the items to texts_: the changed ones, or all of them (a list
    // of other rows, or many changed), with the list's place kept when the
    // rows are the same, and drawing held off meanwhile.
    void Apply(const std::vector<std::size_t>& changed, bool sameRows);

    HWND list_;
    std::vector<std::wstring> texts_;
    std::map<std::size_t, std::wstring> deferred_;
};
