/*
 * Runs the program's window: RunRousefleet gives core a factory for it, and RunMessageLoop passes
 * messages through HandleLoopMessage, fitting due steps of a wake pass between them.
 */
#include "win/Entry.h"

#include <memory>

#include "core/StartUp.h"
#include "win/LoopRun.h"
#include "win/MainWindow.h"

int RunMessageLoop(HWND window, const std::function<bool()>& terminateRequested) {
    MSG message{};
    while (!terminateRequested()) {
        // A wake pass's next step, once nothing else waits: input, painting
        // and timers go first.
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) && LoopRun::RunDue()) continue;
        // The peek left its message queued for this call, which blocks when no step ran;
        // terminateRequested is not asked again until a message arrives.
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // Zero means WM_QUIT, whose wParam is the exit code given to PostQuitMessage.
        if (got == 0) return static_cast<int>(message.wParam);
        if (got < 0) return 1;
        HandleLoopMessage(window, message);
    }
    return 0;
}

void HandleLoopMessage(HWND window, MSG& message) {
    // Tab between the list and the buttons as in a dialog.
    if (::IsDialogMessageW(window, &message)) return;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

int RunRousefleet(HINSTANCE instance, int show, Platform& platform, Network& net, Clock& clock,
                  const std::function<bool()>& terminateRequested, const std::function<void(MainWindow&)>& built,
                  const std::optional<std::string>& listFile) {
    return RunWindowProgram(
        platform, net,
        [&]() -> std::unique_ptr<ProgramWindow> {
            auto window = std::make_unique<MainWindow>(instance, platform, net, clock, terminateRequested, show);
            // An empty function would throw if called, and the default is empty.
            if (built) built(*window);
            return window;
        },
        listFile);
}
