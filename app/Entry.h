#pragma once

#include <QApplication>

#include "inventory/Platform.h"
#include "ui/NetActions.h"

// The application object. An error escaping an event handler is shown and
// the program goes on, instead of unwinding through Qt's event loop.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv, Platform& platform) : QApplication(argc, argv), platform_(platform) {}
    bool notify(QObject* receiver, QEvent* event) override;

private:
    Platform& platform_;
};

// Builds the window, shows it and runs the event loop. An error that escapes
// the building is shown once and ends the program with status 1; a list file
// that cannot be read ends it with the status the loader asked for.
int RunRousefleet(Platform& platform, NetActions& net);
