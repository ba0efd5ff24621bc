#pragma once

#include <cstddef>

// What to keep of a text too wide for its place: `head` characters from the
// start and `tail` from the end, with an ellipsis between. Cutting in the
// middle keeps both ends, so "build-server-01" and "build-server-02" still
// look different.
struct MiddleCut {
    std::size_t head = 0;
    std::size_t tail = 0;
    bool cut = false;  // false: the whole text fits
};

// `fits(head, tail)` says whether that much fits, with the ellipsis between
// (head + tail == length: the whole text, without one). Fitting must not get
// easier as more is kept. The start gets the odd character.
template <class Fits>
MiddleCut ElideMiddle(std::size_t length, Fits&& fits) {
    if (fits(length, std::size_t{0})) return {length, 0, false};
    // The most characters kept that still fit, by halving.
    std::size_t low = 0, high = length;  // low fits (or is nothing), high does not
    while (high - low > 1) {
        const std::size_t kept = low + (high - low) / 2;
        if (fits((kept + 1) / 2, kept / 2)) low = kept;
        else high = kept;
    }
    return {(low + 1) / 2, low / 2, true};
}
