#include "ui/Texts.h"

#include <QDate>
#include <QTime>

#include "core/Elapsed.h"

namespace {

const QDate kDayZero(1899, 12, 30);

// Long time formats often end in a time-zone name ("t"), which an elapsed
// time does not have. Quoted literals are left alone.
QString WithoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') {
            while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

}  // namespace

QString FromAnsi(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QString ElapsedText(double elapsedDays, const QLocale& locale) {
    const QString timeFormat = WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    const ShownElapsed shown = ShowElapsed(elapsedDays);
    const QString time = locale.toString(QTime::fromMSecsSinceStartOfDay(shown.msOfDay), timeFormat);
    if (shown.form == ShownElapsed::Form::Time) return time;
    const QString date = locale.toString(kDayZero.addDays(shown.days), QLocale::ShortFormat);
    return shown.form == ShownElapsed::Form::Date ? date : date + u' ' + time;
}
