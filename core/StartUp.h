#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/MachineState.h"
#include "core/Network.h"
#include "core/Platform.h"
#include "inventory/MachineList.h"

// Why no list could be loaded: the message to show and the exit status.
struct LoadFailure {
    std::string message;
    int status = 1;
    std::string reason;  // the system's, beneath the message; may be empty
};

// The table as read and what the load's probe found of each machine (in
// its order), or why there is none. The caller shows the failure and ends
// the program with its status; the loader itself never ends anything.
struct LoadResult {
    std::string path;  // the list read, or tried
    MachineTable table;
    std::vector<MachineState> states;
    std::optional<LoadFailure> failure;
};

// The two-probe rule applied to many targets at once, blocking: one answer
// per target.
using LoadProbe = std::function<std::vector<ProbeAnswer>(const std::vector<ProbeTarget>& targets)>;

// Finds machines.txt in the working directory (or, when there is none, says
// so and asks for another list), reads it, and decides every machine's
// initial state with the two-probe rule (a machine the probe could not ask
// is asleep and unknown).
LoadResult LoadMachines(Platform& platform, const LoadProbe& probeAll);
// The same for a list named by the user: nothing is looked for or asked, a
// file that cannot be read is a failure at once.
LoadResult LoadListFile(const std::string& path, const LoadProbe& probeAll);

// What happens before a window is first shown, in this order: the network is
// started ("winsock init failed" when it cannot be, and start-up goes on),
// then the list is found (or taken from `listFile`), read, parsed and probed;
// a broadcast line that is no address is told, and so is why machines could
// not be probed (once, with what to change).
LoadResult StartUp(Platform& platform, Network& net, const std::optional<std::string>& listFile = std::nullopt);

// Tells, once, what is wrong with a loaded list: a list of passwords that
// others may read (PasswordExposure), then in one message (ListProblems)
// where it would send packets to no address, machines it cannot probe,
// fields that name nothing, and frames `net` cannot send.
void TellListProblems(const LoadResult& loaded, Platform& platform, Network& net);

// Tells, once, the machines whose packets cannot arrive (the list against
// this computer's cards and routes, as --check finds them), at most a few
// lines. Nothing where the system names no card.
void TellBlockedPackets(const MachineTable& table, Platform& platform, Network& net);

// A main window as the program's start and end see it.
class ProgramWindow {
public:
    virtual ~ProgramWindow() = default;
    // Sizes the window to the machines and shows one row per machine, as
    // the load found them.
    virtual void Fill(MachineTable table, const std::vector<MachineState>& states) = 0;
    // Shows the window for the first time.
    virtual void Show() = 0;
    // Runs the event loop until the window is closed or the program is asked
    // to end; gives the exit status.
    virtual int RunEventLoop() = 0;
};

// Start-up into a built window: StartUp, a list without machines and the
// packets that cannot arrive told, then Fill. A failure is handed
// back, not shown.
std::optional<LoadFailure> LoadInto(ProgramWindow& window, Platform& platform, Network& net,
                                    const std::optional<std::string>& listFile = std::nullopt);

// The windowed program from start to end: the window is built, loaded and
// only then shown, then the event loop runs. A list that cannot be read is
// told and its status returned before any window shows; an error that
// escapes the building is shown once and gives status 1.
int RunWindowProgram(Platform& platform, Network& net,
                     const std::function<std::unique_ptr<ProgramWindow>()>& build,
                     const std::optional<std::string>& listFile = std::nullopt);
