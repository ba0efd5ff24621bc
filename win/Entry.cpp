#include "win/Entry.h"

#include <exception>

int RunMessageLoop(HWND window, const std::function<bool()>& terminateRequested) {
    MSG message{};
    while (!terminateRequested()) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got < 0) return 1;
        // Tab between the list and the buttons as in a dialog.
        if (::IsDialogMessageW(window, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

int RunRousefleet(HINSTANCE instance, int show, Platform& platform, Network& net,
                  const std::function<bool()>& terminateRequested,
                  const std::function<void(MainWindow&)>& built) {
    try {
        MainWindow window(instance, platform, net);
        if (built) built(window);
        if (const auto failure = window.Load()) {
            platform.ShowMessage(failure->message);
            return failure->status;
        }
        ::ShowWindow(window.Handle(), show);
        ::UpdateWindow(window.Handle());
        ::SetFocus(window.List());
        return RunMessageLoop(window.Handle(), terminateRequested);
    } catch (const std::exception& error) {
        platform.ShowException(error.what());
    } catch (...) {
        platform.ShowException("");
    }
    return 1;
}
