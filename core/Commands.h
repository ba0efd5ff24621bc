#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/MachineState.h"
#include "core/Network.h"
#include "core/Platform.h"
#include "core/ScriptOutput.h"
#include "inventory/Machines.h"

// What the program does for a script (cron, a login script, a monitoring
// check), with no window: the same list, probe rule, sender and messages.

// One line per machine, from the states the loader's probes gave (one per
// machine, in order): name, address (each escaped) and "awake", "asleep" or
// "unknown" (the probe could not ask), separated by tabs. kExitUnknown when
// some machine is unknown, else kExitNotAllAwake when some is asleep, else
// kExitOk.
int PrintStatus(const MachineTable& table, const std::vector<MachineState>& states, std::ostream& out);

struct WakeRequest {
    std::vector<std::string> names;  // 8-bit, compared exactly with the list's names
    bool all = false;
    std::optional<int> waitSeconds;
    // The same names in UTF-8, where the system gives arguments in another
    // code page (Windows): compared with the names of a list that is UTF-8.
    std::vector<std::string> utf8Names;
    // Beside `names`, true for a name that code page cannot write: it
    // matches no machine of a list in that code page, whatever stands in
    // its place.
    std::vector<bool> unwritable;
};

// Sends the named machines (every one of a name that stands several times)
// or all machines their packets, telling each failure on `console` with the
// machine's name and the reason; an unknown name on `err`. With a wait, probes the woken machines every five seconds (and once
// more when the time is up) until all answer, printing each as it comes up.
// An unknown name sends nothing and gives kExitUsage. kExitOk when every
// packet was sent (and, with a wait, every woken machine answered);
// kExitNotAllAwake otherwise.
int WakeFromList(const MachineTable& table, const WakeRequest& request, Platform& console, Network& net, Pause& pause,
                 std::ostream& out, std::ostream& err);

enum class ScriptCommand { Status, Wake, Check };
// A script command from start to end on the list `listFile` (nobody is
// asked for another): the network started, the list read (and probed for
// --status; waking and --check need no statuses), then the command. --status and
// --wake-all on a list without machines say so and give kExitUnreadableList. Messages go to
// `console`, which shows them on standard error. Gives the exit status.
int RunScriptCommand(ScriptCommand command, const WakeRequest& request, const std::string& listFile,
                     Platform& console, Network& net, Pause& pause, std::ostream& out, std::ostream& err);
