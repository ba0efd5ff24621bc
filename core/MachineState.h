#pragma once

#include <optional>
#include <string>

// What the program found out about one machine, kept beside the list's
// data (which stays as read): whether it answered, whether the probe could
// not ask (its "asleep" may then be wrong), and the MAC it answered from
// when that is not the list's (its address handed to another machine, or a
// sleep proxy answering for it), written aa:bb:cc:dd:ee:ff.
struct MachineState {
    bool awake = false;
    bool unknown = false;
    std::optional<std::string> otherMac{};
};
