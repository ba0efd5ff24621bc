#include "core/RowLooks.h"

StatusPicture PictureOf(RowState state) {
    switch (state) {
    case RowState::Awake: return ImageAwake;
    case RowState::Asleep: return ImageAsleep;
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
    return "waking";
}

BarColour ColourOf(StatusPicture picture) {
    switch (picture) {
    case ImageAwake: return {34, 177, 76};
    case ImageAsleep: return {237, 28, 36};
    case ImageMarked: break;
    }
    return {255, 242, 0};
}
