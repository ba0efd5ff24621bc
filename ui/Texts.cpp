#include "ui/Texts.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;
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

QTime TimeOfDay(double fraction) {
    const qint64 ms = std::min<qint64>(std::llround(fraction * kMsPerDay), kMsPerDay - 1);
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::max<qint64>(ms, 0)));
}

}  // namespace

QString FromAnsi(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QString ElapsedText(double elapsedDays, const QLocale& locale) {
    const QString timeFormat = WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    // A clock set back must not show a negative time.
    const double elapsed = std::max(elapsedDays, 0.0);
    if (elapsed < 1.0) return locale.toString(TimeOfDay(elapsed), timeFormat);
    const double days = std::floor(elapsed);
    const QString date = locale.toString(kDayZero.addDays(static_cast<qint64>(days)), QLocale::ShortFormat);
    const double fraction = elapsed - days;
    if (fraction == 0.0) return date;
    return date + u' ' + locale.toString(TimeOfDay(fraction), timeFormat);
}
