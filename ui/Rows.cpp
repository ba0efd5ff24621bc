#include "ui/Rows.h"

#include <QApplication>
#include <QDateTime>
#include <QStyle>
#include <QPainter>
#include <cmath>

namespace {

constexpr int kBarWidth = 22;
constexpr int kText1Left = 46;
constexpr int kText1Width = 121;
constexpr int kText2Left = 206;

constexpr int kDesignedRows = 4;
constexpr int kDesignedClientHeight = 261;
constexpr int kDesignedListHeight = 177;
constexpr int kDesignedButtonsTop = 208;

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

TImageList::TImageList() {
    for (int i = 0; i < static_cast<int>(bitmaps_.size()); ++i) {
        QPixmap bar(24, kRowHeight);
        bar.fill(Colour(i));
        bitmaps_[i] = bar;
    }
}

const QPixmap& TImageList::Bitmap(int index) const {
    return bitmaps_.at(static_cast<std::size_t>(index));
}

QColor TImageList::Colour(int index) {
    switch (index) {
    case ImageAwake: return QColor(34, 177, 76);
    case ImageAsleep: return QColor(237, 28, 36);
    default: return QColor(255, 242, 0);
    }
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

    const QRect row = option.rect;
    const bool rtl = option.direction == Qt::RightToLeft;
    // Positions are measured from the row's leading edge.
    auto span = [&](int left, int width) {
        const QRect r(row.left() + left, row.top(), width, row.height());
        return rtl ? QStyle::visualRect(Qt::RightToLeft, row, r) : r;
    };

    const int picture = index.data(RowObject::Image3).toInt();
    if (picture >= ImageAwake && picture <= ImageMarked)
        painter->drawPixmap(span(0, kBarWidth), images_.Bitmap(picture));

    painter->save();
    const QPalette::ColorRole textRole =
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(textRole));
    const Qt::Alignment leading = Qt::AlignLeading | Qt::AlignVCenter;
    const QVariant font = index.data(Qt::FontRole);
    painter->setFont(font.isValid() ? font.value<QFont>() : option.font);
    const QRect text1 = span(kText1Left, kText1Width);
    painter->drawText(text1, leading,
                      painter->fontMetrics().elidedText(index.data(RowObject::Text1).toString(), Qt::ElideRight,
                                                        text1.width()));
    painter->setFont(option.font);
    // The elapsed text may use the rest of the row: a 12-hour time with its
    // AM/PM does not fit the designed 65 px.
    painter->drawText(span(kText2Left, row.width() - kText2Left), leading, index.data(RowObject::Text2).toString());
    painter->restore();
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

WindowLayout LayoutFor(int machineCount) {
    // Qt refuses widgets taller than QWIDGETSIZE_MAX; a list that long is cut
    // there instead of overflowing the arithmetic.
    const qint64 delta = (static_cast<qint64>(machineCount) - kDesignedRows) * kRowHeight;
    const qint64 clientHeight = std::min<qint64>(kDesignedClientHeight + delta, QWIDGETSIZE_MAX);
    const auto d = static_cast<int>(clientHeight - kDesignedClientHeight);
    return {kDesignedClientHeight + d, kDesignedListHeight + d, kDesignedButtonsTop + d};
}

double DayCount(const QDateTime& local) {
    return static_cast<double>(kDayZero.daysTo(local.date())) +
           static_cast<double>(local.time().msecsSinceStartOfDay()) / kMsPerDay;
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

QString FromAnsi(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToAnsi(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString StateWord(int picture) {
    switch (picture) {
    case ImageAwake: return QStringLiteral("awake");
    case ImageAsleep: return QStringLiteral("asleep");
    default: return QStringLiteral("marked");
    }
}
