#pragma once

#include <QApplication>
#include <functional>
#include <optional>
#include <string>

#include "core/Clock.h"
#include "core/Network.h"
#include "core/Platform.h"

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

// The windowed program with TForm1 as its window (see RunWindowProgram).
// `built` runs once the window exists, before anything is loaded (the real
// desktop attaches to it there). `listFile` names the list instead of
// machines.txt (nothing is then asked).
int RunRousefleet(Platform& platform, Network& net, Clock& clock, const std::function<void(TForm1&)>& built = {},
                  const std::optional<std::string>& listFile = std::nullopt);

// Why no window can be shown, from the environment: nothing when Qt will find
// a display (or was told to do without one).
std::optional<std::string> MissingDisplay(const char* qpaPlatform, const char* display, const char* waylandDisplay);
