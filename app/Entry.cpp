/*
 * Joins the window to the core and to Qt: RunRousefleet gives RunWindowProgram a factory for the
 * form, notify keeps exceptions out of Qt's loop, and MissingDisplay judges the environment values
 * passed to it.
 */
#include "app/Entry.h"

#include <exception>

#include <memory>

#include "core/StartUp.h"
#include "ui/Unit1.h"

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        platform_.ShowException(error.what());
    } catch (...) {
        platform_.ShowException("");
    }
    // Reached after an exception; false tells Qt that the event was not handled.
    return false;
}

int RunRousefleet(Platform& platform, Network& net, Clock& clock, const std::function<void(TForm1&)>& built,
                  const std::optional<std::string>& listFile) {
    return RunWindowProgram(
        platform, net,
        [&]() -> std::unique_ptr<ProgramWindow> {
            auto form = std::make_unique<TForm1>(platform, net, clock);
            if (built) built(*form);
            return form;
        },
        listFile);
}

std::optional<std::string> MissingDisplay(const char* qpaPlatform, const char* display, const char* waylandDisplay) {
    const auto set = [](const char* value) { return value && *value; };
    const std::string platform = set(qpaPlatform) ? qpaPlatform : "";
    // Other platforms (offscreen, vnc, ...) need no display server.
    const bool needsDisplay = platform.empty() || platform.rfind("xcb", 0) == 0 || platform.rfind("wayland", 0) == 0;
    // An empty variable counts as unset. "offscreen" passes with neither display set, while "xcb"
    // then gets the message.
    if (!needsDisplay || set(display) || set(waylandDisplay)) return std::nullopt;
    return "rousefleet: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "to run without a screen: xvfb-run -a rousefleet";
}
