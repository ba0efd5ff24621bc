#pragma once

#include <cstdint>

// Where one machine stands in the user's wake cycle. Marked and Waking look
// alike on screen (yellow); only Waking rows were sent a packet in this
// cycle and are waited for.
enum class RowState { Asleep, Marked, Waking, Awake };

// Indices of the status pictures; a row shows the picture of its state, or
// ImageUnknown when it would be asleep but the probe could not ask.
enum StatusPicture : int { ImageAwake = 0, ImageAsleep = 1, ImageMarked = 2, ImageUnknown = 3 };
inline constexpr int kPictureCount = 4;
StatusPicture PictureOf(RowState state, bool unknown = false);

// The word for a state, for screen readers, tooltips and the command line:
// colour alone tells nothing to a colour-blind user or a script.
const char* StateWord(RowState state);
// What a machine is called that the probe could not ask.
inline constexpr const char* kUnknownWord = "unknown";

// A status bar's flat colour.
struct BarColour {
    std::uint8_t red, green, blue;
};
BarColour ColourOf(StatusPicture picture);

// The unknown bar is grey with dark diagonal stripes, so that it differs
// from red (asleep) by more than its colour. Pixel (x, y) of a bar, counted
// from its top left, is a stripe's; the pattern repeats every 8 pixels both
// ways, so it tiles as a Windows pattern brush does.
inline constexpr BarColour kStripeColour{80, 80, 80};
inline constexpr int kStripePeriod = 8;
bool Striped(StatusPicture picture);
constexpr bool OnStripe(int x, int y) { return (x + y) % kStripePeriod < 3; }
