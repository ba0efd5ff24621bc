/*
 * Turns the program's arguments into an Invocation and builds the usage text, both from one
 * Options table, so that parser and help cannot drift apart. ParseCommandLine lets Qt do the
 * parsing, answers help and version first, then checks which options go together, and fills in the
 * mode and the wake request last. A mistake comes back in usageError rather than being printed or
 * thrown, so a caller must look at that field before it acts on the mode.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace {

struct Options {
    QCommandLineOption list{QStringLiteral("list"), QStringLiteral("Use FILE instead of machines.txt."),
                            QStringLiteral("FILE")};
    QCommandLineOption status{QStringLiteral("status"),
                              QStringLiteral("Probe every machine once and print it as awake, asleep or unknown; "
                                             "exit 0 when all answered, 3 when some sleep, 4 when some "
                                             "could not be probed.")};
    QCommandLineOption wake{QStringLiteral("wake"), QStringLiteral("Send the named machines their wake packets.")};
    QCommandLineOption wakeAll{QStringLiteral("wake-all"), QStringLiteral("Send every machine its wake packet.")};
    QCommandLineOption wait{QStringLiteral("wait"),
                            QStringLiteral("After waking, probe the woken machines every 5 s until all answer "
                                           "or SECONDS have passed; exit 3 if some did not answer."),
                            QStringLiteral("SECONDS")};
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version.")};

    // An option must be in the list given to addOptions as well as declared above: the parser
    // reports one it was not given as unknown.
    void AddTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(QStringLiteral(
            "Wakes the machines of a list with Wake-on-LAN and watches them come up.\n"
            "Without options it opens the window on machines.txt in the current folder.\n"
            "Exit status: 0 done, 1 list unreadable or without machines, 2 usage error,\n"
            "3 not every machine awake (or a packet not sent), 4 (--status) some machine\n"
            "could not be probed (unknown: see the README on allowing ping)."));
        parser.addOptions({list, status, wake, wakeAll, wait, help, version});
        parser.addPositionalArgument(QStringLiteral("NAME"), QStringLiteral("Machines to wake (with --wake)."),
                                     QStringLiteral("[NAME...]"));
    }
};

// The arguments arrive one byte per character (Latin-1), so that any bytes,
// UTF-8 or not, come back out exactly: names are matched on the bytes the
// user typed, not on a decoding of them.
std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

}  // namespace

Invocation ParseCommandLine(const QStringList& arguments) {
    Options options;
    QCommandLineParser parser;
    options.AddTo(parser);
    Invocation invocation;
    // parse() returns false for an unknown option or a missing value, where process() would print
    // the error and end the program itself.
    if (!parser.parse(arguments)) {
        invocation.usageError = Bytes(parser.errorText());
        return invocation;
    }
    // Help and version are answered before the combination checks, so "--help --status --wake-all"
    // shows the help instead of an error.
    if (parser.isSet(options.help)) {
        invocation.mode = Invocation::Mode::Help;
        return invocation;
    }
    if (parser.isSet(options.version)) {
        invocation.mode = Invocation::Mode::Version;
        return invocation;
    }
    if (parser.isSet(options.list)) invocation.listFile = Bytes(parser.value(options.list));

    const int modes = int(parser.isSet(options.status)) + int(parser.isSet(options.wake)) +
                      int(parser.isSet(options.wakeAll));
    const QStringList names = parser.positionalArguments();
    // The first test that matches names the error. "--status pc1" passes the first two and is
    // refused for the unexpected argument "pc1"; "--status --wait 5" gets as far as the last.
    if (modes > 1) {
        invocation.usageError = "--status, --wake and --wake-all exclude each other";
    } else if (parser.isSet(options.wake) && names.isEmpty()) {
        invocation.usageError = "--wake needs the names of the machines to wake";
    } else if (!parser.isSet(options.wake) && !names.isEmpty()) {
        invocation.usageError = "unexpected argument \"" + Bytes(names.front()) + "\"";
    } else if (parser.isSet(options.wait) && !parser.isSet(options.wake) && !parser.isSet(options.wakeAll)) {
        invocation.usageError = "--wait goes with --wake or --wake-all";
    }
    if (!invocation.usageError.empty()) return invocation;

    if (parser.isSet(options.wait)) {
        bool number = false;
        const int seconds = parser.value(options.wait).toInt(&number);
        // toInt clears number for "", "5s", "2.5" and values too large for an int; "--wait=-1"
        // parses and is caught by the sign. Zero is accepted.
        if (!number || seconds < 0) {
            invocation.usageError = "--wait needs a whole number of seconds, not \"" +
                                    Bytes(parser.value(options.wait)) + "\"";
            return invocation;
        }
        invocation.wake.waitSeconds = seconds;
    }
    // Without a mode option the mode keeps its default, Window, and a list file given by --list
    // still goes with it.
    if (parser.isSet(options.status)) invocation.mode = Invocation::Mode::Status;
    if (parser.isSet(options.wake) || parser.isSet(options.wakeAll)) {
        invocation.mode = Invocation::Mode::Wake;
        invocation.wake.all = parser.isSet(options.wakeAll);
        // With --wake-all this adds nothing, as names without --wake were refused above.
        for (const QString& name : names) invocation.wake.names.push_back(Bytes(name));
    }
    return invocation;
}

std::string UsageText() {
    Options options;
    QCommandLineParser parser;
    options.AddTo(parser);
    // Qt puts this placeholder in the usage line when no application object exists to supply a
    // name.
    return parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("rousefleet")).toStdString();
}
