#include "ui/Texts.h"

#include <QTime>

#include "core/Elapsed.h"

namespace {

// A duration is written as a 24-hour locale writes a time: the long time
// format without its time zone ("t"), which a duration does not have, and
// without AM/PM ("AP", "ap", "A", "a"), without which Qt counts hours 0 to 23.
// Quoted literals are left alone, and so are the blanks between fields.
QString DurationFormat(const QString& format) {
    QString out;
    bool quoted = false;
    bool dropBlanks = false;  // after a field taken out at the start
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        const bool marker = c == u'a' || c == u'A';
        if (!quoted && (c == u't' || marker)) {
            if (marker && i + 1 < format.size() && (format[i + 1] == u'p' || format[i + 1] == u'P')) ++i;
            while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
            dropBlanks = out.isEmpty();
            continue;
        }
        if (dropBlanks && c.isSpace()) continue;
        dropBlanks = false;
        out += c;
    }
    return out.trimmed();
}

}  // namespace

QString FromAnsi(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QString ElapsedText(double elapsedDays, const QLocale& locale) {
    const QString format = DurationFormat(locale.timeFormat(QLocale::LongFormat));
    return ElapsedWords<QString>(
        ShowElapsed(elapsedDays), [&](std::int64_t days) { return locale.toString(static_cast<qlonglong>(days)); },
        [&](std::int32_t ms) { return locale.toString(QTime::fromMSecsSinceStartOfDay(ms), format); });
}
