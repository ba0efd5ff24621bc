#pragma once

#include <cstdint>

// Where one machine stands in the user's wake cycle. Marked and Waking look
// alike on screen (yellow); only Waking rows were sent a packet in this
// cycle and are waited for.
enum class RowState { Asleep, Marked, Waking, Awake };

// Indices of the status pictures; a row shows the picture of its state.
enum StatusPicture : int { ImageAwake = 0, ImageAsleep = 1, ImageMarked = 2 };
inline constexpr int kPictureCount = 3;
StatusPicture PictureOf(RowState state);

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
