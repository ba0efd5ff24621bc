/*
 * Turns a machine's state into a picture, and that picture into a bar's colour and stripes, with a
 * word for the state beside them.
 */
#include "core/RowLooks.h"

StatusPicture PictureOf(RowState state, bool unknown) {
    switch (state) {
    case RowState::Awake: return ImageAwake;
    // Red would say "asleep" where the probe could not ask.
    case RowState::Asleep: return unknown ? ImageUnknown : ImageAsleep;
    // Both leave the switch for the shared return, so unknown changes the picture of Asleep alone.
    case RowState::Marked:
    case RowState::Waking: break;
    }
    return ImageMarked;
}

const char* StateWord(RowState state) {
    switch (state) {
    case RowState::Awake: return "awake";
    case RowState::Asleep: return "asleep";
    case RowState::Marked: return "marked";
    case RowState::Waking: break;
    }
    // Outside the switch, so that a value that matches no case still returns a word.
    return "waking";
}

BarColour ColourOf(StatusPicture picture) {
    switch (picture) {
    case ImageAwake: return {34, 177, 76};
    case ImageAsleep: return {237, 28, 36};
    case ImageUnknown: return {192, 192, 192};
    case ImageMarked: break;
    }
    return {255, 242, 0};
}

bool Striped(StatusPicture picture) { return picture == ImageUnknown; }
