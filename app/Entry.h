#pragma once

#include <QApplication>
#include <functional>
#include <optional>
#include <string>

#include "inventory/Platform.h"
#include "ui/NetActions.h"

class TForm1;

// The application object. An error escaping an event handler is shown and
// the program goes on, instead of unwinding through Qt's event loop.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv, Platform& platform) : QApplication(argc, argv), platform_(platform) {}
    bool notify(QObject* receiver, QEvent* event) override;

private:
    Platform& platform_;
};

// Builds the window, loads the list, shows the window and runs the event
// loop; gives the exit status. A list that cannot be read is told and ends
// with its status before the window is shown; an error that escapes the
// building is shown once and ends with 1. `built` runs once the window
// exists, before anything is loaded (the real desktop attaches to it there).
// `listFile` names the list instead of machines.txt (nothing is then asked).
int RunRousefleet(Platform& platform, NetActions& net, const std::function<void(TForm1&)>& built = {},
                  const std::optional<std::string>& listFile = std::nullopt);

// Why no window can be shown, from the environment: nothing when Qt will find
// a display (or was told to do without one).
std::optional<std::string> MissingDisplay(const char* qpaPlatform, const char* display, const char* waylandDisplay);
