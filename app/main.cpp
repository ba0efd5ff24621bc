#include <QDir>
#include <QIcon>

#include "app/Entry.h"
#include "ui/NetActions.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"

int main() {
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
