#include "ui/Rows.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "core/Elision.h"
#include "core/Isolation.h"
#include "core/WindowLayout.h"

TImageList::TImageList() {
    for (int i = 0; i < static_cast<int>(bitmaps_.size()); ++i) {
        QImage bar(24, kRowHeight, QImage::Format_RGB32);
        bar.fill(Colour(i));
        if (Striped(static_cast<StatusPicture>(i))) {
            const QRgb stripe = qRgb(kStripeColour.red, kStripeColour.green, kStripeColour.blue);
            for (int y = 0; y < bar.height(); ++y)
                for (int x = 0; x < bar.width(); ++x)
                    if (OnStripe(x, y)) bar.setPixel(x, y, stripe);
        }
        bitmaps_[static_cast<std::size_t>(i)] = QPixmap::fromImage(bar);
    }
}

const QPixmap& TImageList::Bitmap(int index) const {
    return bitmaps_.at(static_cast<std::size_t>(index));
}

QColor TImageList::Colour(int index) {
    const BarColour colour = ColourOf(static_cast<StatusPicture>(index));
    return QColor(colour.red, colour.green, colour.blue);
}

QString ElidedInTheMiddle(const QString& text, const QFontMetrics& metrics, int width) {
    // By characters, so that no surrogate pair is split.
    const std::u32string points = text.toStdU32String();
    const auto piece = [&](std::size_t head, std::size_t tail) {
        if (head + tail == points.size()) return text;
        return QString::fromStdU32String(points.substr(0, head)) + QChar(0x2026) +
               QString::fromStdU32String(points.substr(points.size() - tail));
    };
    const MiddleCut cut = ElideMiddle(points.size(), [&](std::size_t head, std::size_t tail) {
        return metrics.horizontalAdvance(piece(head, tail)) <= width;
    });
    return piece(cut.head, cut.tail);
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
    if (picture >= 0 && picture < kPictureCount)
        painter->drawPixmap(span(0, kBarWidth), images_.Bitmap(picture));

    painter->save();
    const QPalette::ColorRole textRole =
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(textRole));
    const Qt::Alignment leading = Qt::AlignLeading | Qt::AlignVCenter;
    const QVariant font = index.data(Qt::FontRole);
    painter->setFont(font.isValid() ? font.value<QFont>() : option.font);
    const QRect text1 = span(kNameLeft, kNameWidth);
    // Isolated, so that an override in the name ends with it.
    painter->drawText(text1, leading,
                      IsolatedName(ElidedInTheMiddle(index.data(RowObject::Text1).toString(), painter->fontMetrics(),
                                                     text1.width())));
    painter->setFont(option.font);
    // The elapsed text may use the rest of the row: a wait past a day, its
    // days before the time, does not fit the designed 65 px.
    painter->drawText(span(kElapsedLeft, row.width() - kElapsedLeft), leading, index.data(RowObject::Text2).toString());
    painter->restore();
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

namespace {

void MakeToolTipsPlain() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* tip = qobject_cast<QLabel*>(window);
        if (!tip || !tip->inherits("QTipLabel")) continue;
        tip->setTextFormat(Qt::PlainText);
        // Sized again for the plain text: the guess also chose wrapping.
        tip->setWordWrap(false);
        tip->resize(tip->sizeHint() + QSize(1, 0));
    }
}

}  // namespace

void ShowPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect) {
    // A new tip lays its first text out before it can be made plain, and as
    // HTML that loads the files an <img> names: it gets a blank first, and
    // the text once it is plain.
    QToolTip::showText(globalPos, QStringLiteral(" "), widget, rect);
    MakeToolTipsPlain();
    QToolTip::showText(globalPos, text, widget, rect);
    MakeToolTipsPlain();
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (tip.isEmpty()) return QStyledItemDelegate::helpEvent(event, view, option, index);
    ShowPlainToolTip(event->globalPos(), tip, view, option.rect);
    return true;
}
