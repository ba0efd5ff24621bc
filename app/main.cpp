#include <QDir>
#include <QIcon>
#include <QSettings>
#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/ConsolePlatform.h"
#include "app/Entry.h"
#include "app/LinuxNetwork.h"
#include "core/CommandLine.h"
#include "net/Privileges.h"
#include "net/ProbeBatch.h"
#include "net/RawSockets.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"

namespace {

// Started with more rights than its user has (file capabilities, setuid),
// the kernel marks the process for secure execution, and the loader already
// ignores LD_PRELOAD and the like. Qt's and GTK's own variables that name
// code to load (plugins, styles, themes, modules) are the user's to set only
// when the user's rights are all the program has: otherwise their code would
// run beside the raw sockets kept from start.
void ForgetCodeNamedByTheEnvironment() {
    if (::getauxval(AT_SECURE) == 0) return;
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
                             "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "GTK_MODULES",
                             "GTK3_MODULES", "GTK_PATH", "GIO_EXTRA_MODULES"})
        ::unsetenv(name);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits them: room for
    // a knock per machine; then, as ping does, the raw sockets the probe
    // will need are opened while CAP_NET_RAW (from setcap) is still held,
    // and the capability is given up for good, before Qt, its plugins or
    // anything the environment names is loaded.
    RaiseDescriptorLimit();
    const ProbeBatchOptions probeDefaults;
    std::shared_ptr<RawSockets> rawSockets =
        RawSockets::OpenAtStart(probeDefaults.maxSockets, probeDefaults.sendBuffer);
    DropEffectiveCapabilities();
    DropNetCapabilitiesForGood();
    ForgetCodeNamedByTheEnvironment();

    // The probe's diagnostics must reach a launcher's log or journald as they
    // happen, not at exit (or never, on a signal).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Byte for byte: a name or path that is not UTF-8 must reach the list
    // and the file system unchanged.
    const Invocation invocation = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    // A script command needs no display: nothing is shown but text.
    SteadyClock clock;
    {
        ConsolePlatform console;
        LinuxNetwork scriptNet(rawSockets);
        if (const std::optional<int> status = RunCommandLine(
                invocation, {"rousefleet", WithoutOptions::OpensWindow, console, scriptNet, clock, std::cout, std::cerr}))
            return *status;
    }

    // Without a display Qt aborts with advice about reinstalling; say what
    // is missing instead.
    if (const auto missing = MissingDisplay(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                            std::getenv("WAYLAND_DISPLAY"))) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }

    // The program keeps nothing between runs; the file dialog would save its
    // history under ~/.config. A place no file can be made in keeps Qt from
    // writing (and from reading an earlier run's) user settings.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/rousefleet"));

    // Without a session bus, the D-Bus library would start one for the file
    // dialog and the accessibility bridge (dbus-launch --autolaunch), which
    // outlives the program and writes ~/.dbus. The program needs no bus of
    // its own: without one, Qt simply does without.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

    // Qt gets the program's name alone: the options are ours.
    char name[] = "rousefleet";
    char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QtPlatform platform;
    TApplication app(qtArgc, qtArgv, platform);
    TApplication::setApplicationName(QStringLiteral("Rousefleet"));
    TApplication::setApplicationVersion(QString::fromStdString(ProgramVersion()));
    TApplication::setDesktopFileName(QStringLiteral("rousefleet"));
    // Every size embedded, so each place that shows the icon gets a drawn one
    // rather than a scaled one.
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& file : icons.entryList(QDir::Files)) icon.addFile(icons.filePath(file));
    TApplication::setWindowIcon(icon);
    // Made once the application is: its runs live in Qt's event loop.
    LinuxNetwork net(std::move(rawSockets));
    return RunRousefleet(
        platform, net, clock, [&platform](TForm1& form) { platform.Attach(&form, form.OpenDialog1); },
        invocation.listFile);
}
