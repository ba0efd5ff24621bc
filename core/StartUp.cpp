#include "core/StartUp.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/AnsweringMac.h"
#include "core/ListProblems.h"
#include "core/Destinations.h"
#include "core/ListCheck.h"
#include "core/NetworkStart.h"

LoadResult LoadMachines(Platform& platform, const LoadProbe& probeAll) {
    std::string path(kDefaultListFile);
    if (!platform.FileExists(path)) {
        platform.ShowMessage("machines.txt needed");
        if (auto chosen = platform.ExecuteOpenDialog()) {
            path = std::move(*chosen);
        } else {
            // The read below fails on the missing default file and the
            // program ends; the request only matters if that ever changes.
            platform.Terminate();
        }
    }
    return LoadListFile(path, probeAll);
}

LoadResult LoadListFile(const std::string& path, const LoadProbe& probeAll) {
    LoadResult result;
    result.path = path;
    std::string why;
    std::optional<MachineTable> table = ReadMachineTable(path, &why);
    if (!table) {
        result.failure = LoadFailure{"Could not open the file" + path, 1, why};
        return result;
    }
    // Read as bytes, UTF-16 without its mark would give names cut at their
    // first zero byte and packets to garbage: none is sent.
    if (table->notText) {
        result.failure =
            LoadFailure{"The list " + path + " holds zero bytes, so it is no text list: nothing is sent.", 1,
                        "Is it UTF-16 without its byte-order mark? Save it as UTF-8, or as Notepad's \"Unicode\", "
                        "which writes the mark."};
        return result;
    }
    std::vector<ProbeTarget> targets;
    targets.reserve(table->machines.size());
    for (const auto& machine : table->machines) targets.push_back(machine.Target());
    const std::vector<ProbeAnswer> answers = targets.empty() ? std::vector<ProbeAnswer>{} : probeAll(targets);
    result.states.resize(table->machines.size());
    for (std::size_t i = 0; i < table->machines.size(); ++i) {
        const ProbeAnswer answer =
            AnswerFor(table->machines[i], i < answers.size() ? answers[i] : ProbeAnswer::Unknown);
        result.states[i].awake = answer == ProbeAnswer::Answered;
        result.states[i].unknown = answer == ProbeAnswer::Unknown;
    }
    result.table = std::move(*table);
    return result;
}

LoadResult StartUp(Platform& platform, Network& net, const std::optional<std::string>& listFile) {
    StartNetwork(net, platform);
    std::string unknownReason;  // the probe's, told once the list is shown as read
    const LoadProbe probeAll = [&net, &unknownReason](const std::vector<ProbeTarget>& targets) {
        ProbeResults probed = net.ProbeAllNow(targets);
        unknownReason = std::move(probed.unknownReason);
        return std::move(probed.answers);
    };
    LoadResult loaded = listFile ? LoadListFile(*listFile, probeAll) : LoadMachines(platform, probeAll);
    TellListProblems(loaded, platform, net);
    std::vector<std::size_t> awake;
    std::vector<const Machine*> machines;
    for (std::size_t i = 0; i < loaded.states.size(); ++i) {
        if (!loaded.states[i].awake) continue;
        awake.push_back(i);
        machines.push_back(&loaded.table.machines[i]);
    }
    if (!awake.empty()) {
        std::vector<std::optional<std::string>> other = OtherAnsweringMacs(machines, net);
        for (std::size_t k = 0; k < awake.size(); ++k) loaded.states[awake[k]].otherMac = std::move(other[k]);
    }
    const auto& states = loaded.states;
    if (std::any_of(states.begin(), states.end(), [](const MachineState& m) { return m.unknown; })) {
        // Red alone would say "asleep": say once that it may not be so.
        if (!unknownReason.empty()) platform.ShowMessage(unknownReason);
    }
    return loaded;
}

void TellListProblems(const LoadResult& loaded, Platform& platform, Network& net) {
    // Once, at load, in one message; a list without machines sends nothing.
    if (loaded.failure) return;
    if (const std::string exposed = PasswordExposure(loaded.table, loaded.path); !exposed.empty())
        platform.ShowMessage(exposed);
    const std::string refusal = AsksForFrames(loaded.table) ? net.FrameRefusal() : std::string();
    if (const std::string problems = ListProblems(loaded.table, platform.CheckCommand(), refusal);
        !problems.empty())
        platform.ShowMessage(problems);
}

void TellBlockedPackets(const MachineTable& table, Platform& platform, Network& net) {
    // A system that names no card at all tells nothing about where packets go.
    if (table.machines.empty() || net.CardAddresses().empty()) return;
    if (const std::string message = BlockingFindingsMessage(table, CheckAgainst(table, net), platform.CheckCommand()); !message.empty())
        platform.ShowMessage(message);
}

std::optional<LoadFailure> LoadInto(ProgramWindow& window, Platform& platform, Network& net,
                                    const std::optional<std::string>& listFile) {
    LoadResult loaded = StartUp(platform, net, listFile);
    if (loaded.failure) return loaded.failure;
    // An empty window would say nothing of why (a list saved with semicolons,
    // say): it is told, as the console program says "no machines".
    if (loaded.table.machines.empty())
        platform.ShowNotice({"There are no machines in " + loaded.path + ".", NoMachinesReason(loaded.table)});
    TellBlockedPackets(loaded.table, platform, net);
    window.Fill(std::move(loaded.table), loaded.states);
    return std::nullopt;
}

int RunWindowProgram(Platform& platform, Network& net, const std::function<std::unique_ptr<ProgramWindow>()>& build,
                     const std::optional<std::string>& listFile) {
    try {
        const std::unique_ptr<ProgramWindow> window = build();
        if (const auto failure = LoadInto(*window, platform, net, listFile)) {
            platform.ShowNotice({failure->message, failure->reason});
            return failure->status;
        }
        window->Show();
        return window->RunEventLoop();
    } catch (const std::exception& error) {
        platform.ShowException(error.what());
    } catch (...) {
        platform.ShowException("");
    }
    // A window that could not be built is a failure, whatever the loop says.
    return 1;
}
