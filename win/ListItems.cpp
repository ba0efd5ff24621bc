/*
 * Brings a list box's strings into line with texts_, the copy that new texts are compared against.
 * SetAll takes a whole set at once, while Defer parks single rows in deferred_ until Flush. Both
 * ways end in Apply, which reads the strings from texts_, so texts_ is updated before the call.
 */
#include "win/ListItems.h"

#include <utility>

namespace {

// Replacing an item moves every item after it, but a rebuild sends the list
// a message for every row: changed rows are replaced up to this many, or a
// sixteenth of the list; past that the list is rebuilt.
constexpr std::size_t kMostReplaced = 16;
constexpr std::size_t kReplacedShare = 16;

}  // namespace

void ListItems::SetAll(const std::vector<std::wstring>& texts) {
    // Held-back texts go first: they are older than these, and after a shrink their rows could lie
    // past the end of texts_, which Flush indexes unchecked.
    deferred_.clear();
    if (texts.size() != texts_.size()) {
        texts_ = texts;
        return Apply({}, false);
    }
    std::vector<std::size_t> changed;
    for (std::size_t row = 0; row < texts.size(); ++row) {
        if (texts[row] == texts_[row]) continue;
        texts_[row] = texts[row];
        changed.push_back(row);
    }
    if (!changed.empty()) Apply(changed, true);
}

bool ListItems::Defer(std::size_t row, std::wstring text) {
    if (row >= texts_.size()) return false;
    // Asked before the insertion, after which the map is never empty; a second text for the same
    // row overwrites the first.
    const bool first = deferred_.empty();
    deferred_[row] = std::move(text);
    return first;
}

void ListItems::Flush() {
    std::vector<std::size_t> changed;
    for (auto& [row, text] : deferred_) {
        if (text == texts_[row]) continue;
        texts_[row] = std::move(text);
        changed.push_back(row);
    }
    deferred_.clear();
    if (!changed.empty()) Apply(changed, true);
}

void ListItems::Apply(const std::vector<std::size_t>& changed, bool sameRows) {
    const Place place{::SendMessageW(list_, LB_GETCURSEL, 0, 0), ::SendMessageW(list_, LB_GETCARETINDEX, 0, 0),
                      ::SendMessageW(list_, LB_GETTOPINDEX, 0, 0)};
    ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    // With 800 rows, 50 changed ones are replaced (50 * 16 = 800) and 51 cause a rebuild.
    if (sameRows && (changed.size() <= kMostReplaced || changed.size() * kReplacedShare <= texts_.size())) {
        for (const std::size_t row : changed) {
            ::SendMessageW(list_, LB_DELETESTRING, row, 0);
            ::SendMessageW(list_, LB_INSERTSTRING, row, reinterpret_cast<LPARAM>(texts_[row].c_str()));
        }
    } else {
        ::SendMessageW(list_, LB_RESETCONTENT, 0, 0);
        std::size_t bytes = 0;
        for (const auto& text : texts_) bytes += (text.size() + 1) * sizeof(wchar_t);
        ::SendMessageW(list_, LB_INITSTORAGE, texts_.size(), static_cast<LPARAM>(bytes));
        for (const auto& text : texts_) ::SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // A list of other rows starts at the top.
    if (sameRows) {
        // The top row is restored last, since setting the caret or the selection can scroll the
        // list. No selection is -1 and is skipped.
        const auto count = static_cast<LRESULT>(texts_.size());
        if (place.caret >= 0 && place.caret < count) ::SendMessageW(list_, LB_SETCARETINDEX, place.caret, FALSE);
        if (place.selected >= 0 && place.selected < count) ::SendMessageW(list_, LB_SETCURSEL, place.selected, 0);
        if (place.top >= 0 && place.top < count) ::SendMessageW(list_, LB_SETTOPINDEX, place.top, 0);
    }
    ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
}
