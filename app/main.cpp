#include <QDir>
#include <QIcon>
#include <QSettings>
#include <QtGlobal>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConsolePlatform.h"
#include "app/Entry.h"
#include "app/LinuxNetwork.h"
#include "base/TerminalText.h"
#include "core/CommandLine.h"
#include "net/Privileges.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHelper.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"

namespace {

// Started with more rights than its user has (file capabilities, setuid),
// the kernel marks the process for secure execution, and the loader already
// ignores LD_PRELOAD and the like. Qt's and GTK's own variables that name
// code to load (plugins, styles, themes, modules) are the user's to set only
// when the user's rights are all the program has. The desktop's variables go
// too: from them Qt picks a platform theme (GNOME's loads GTK, and GTK loads
// the modules a user's settings.ini names, refusing only under setuid).
void ForgetCodeNamedByTheEnvironment() {
    if (::getauxval(AT_SECURE) == 0) return;
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
                             "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "GIO_EXTRA_MODULES",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
        ::unsetenv(name);
    // GTK_MODULES, GTK_PATH, GTK_THEME, GNOME_DESKTOP_SESSION_ID and the rest.
    std::vector<std::string> prefixed;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("GTK") || text.starts_with("GNOME_"))
            prefixed.emplace_back(text.substr(0, text.find('=')));
    }
    for (const std::string& name : prefixed) ::unsetenv(name.c_str());
}

// Qt's handler, put back once the display is open.
QtMessageHandler qtHandler = nullptr;

// Qt ends a display it cannot connect to (DISPLAY naming a server that is
// gone, a Wayland socket left behind) with a fatal message, that is abort(),
// a core dump and advice to reinstall. Qt's own lines before it say what
// failed; this says what it means, and the program ends as without a display.
void WhileOpeningTheDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (qtHandler) qtHandler(type, context, message);
        return;
    }
    const auto shown = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(name) + (value && *value ? "=" + TerminalText(value) : " unset");
    };
    const std::string line = "rousefleet: no display could be opened (" + shown("DISPLAY") + ", " +
                             shown("WAYLAND_DISPLAY") + ", " + shown("QT_QPA_PLATFORM") +
                             "); to run without a screen: xvfb-run -a rousefleet\n";
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // The only way on from here is abort(): a fatal message never returns.
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits them: room for
    // a knock per machine; then, while CAP_NET_RAW (from setcap or root) is
    // still held, the probe helper is forked to open the raw sockets and
    // keep them in its own confined process, and this process gives the
    // capability up for good, before Qt, its plugins or anything the
    // environment names is loaded. The script commands use the helper too:
    // they read the same list files and look names up through the system's
    // libraries, and one way of probing is one way to get right.
    RaiseDescriptorLimit();
    std::shared_ptr<ProbeHelper> probeHelper = ProbeHelper::Start(ProbeBatchOptions());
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
        LinuxNetwork scriptNet(probeHelper);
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
    qtHandler = qInstallMessageHandler(&WhileOpeningTheDisplay);
    TApplication app(qtArgc, qtArgv, platform);
    qInstallMessageHandler(qtHandler);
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
    LinuxNetwork net(std::move(probeHelper));
    return RunRousefleet(
        platform, net, clock, [&platform](TForm1& form) { platform.Attach(&form, form.OpenDialog1); },
        invocation.listFile);
}
