#include <QDir>
#include <QIcon>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "app/Entry.h"
#include "ui/NetActions.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"

int main() {
    // The probe's diagnostics must reach a launcher's log or journald as they
    // happen, not at exit (or never, on a signal).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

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

    // The program takes nothing from its command line: Qt gets the name alone.
    char name[] = "rousefleet";
    char* argv[] = {name, nullptr};
    int argc = 1;
    QtPlatform platform;
    TApplication app(argc, argv, platform);
    TApplication::setApplicationName(QStringLiteral("Rousefleet"));
    TApplication::setApplicationVersion(QStringLiteral(ROUSEFLEET_VERSION));
    TApplication::setDesktopFileName(QStringLiteral("rousefleet"));
    // Every size embedded, so each place that shows the icon gets a drawn one
    // rather than a scaled one.
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& file : icons.entryList(QDir::Files)) icon.addFile(icons.filePath(file));
    TApplication::setWindowIcon(icon);
    RealNetActions net;
    return RunRousefleet(platform, net, [&platform](TForm1& form) { platform.Attach(&form, form.OpenDialog1); });
}
