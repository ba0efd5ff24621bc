#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>
#include <array>

#include "core/RowLooks.h"

// The named objects of a row, kept as item data so the delegate paints them.
namespace RowObject {
inline constexpr int Text1 = Qt::UserRole + 1;   // the machine's name
inline constexpr int Text2 = Qt::UserRole + 2;   // time since its wake packet
inline constexpr int Image3 = Qt::UserRole + 3;  // StatusPicture
}  // namespace RowObject

// The three 24 x 44 status bars, one flat colour each.
class TImageList {
public:
    TImageList();
    const QPixmap& Bitmap(int index) const;
    static QColor Colour(int index);

private:
    std::array<QPixmap, kPictureCount> bitmaps_;
};

// The name as the row shows it: whole when it fits `width`, otherwise cut
// in the middle. The tooltip and the accessible name give it whole.
QString ElidedInTheMiddle(const QString& text, const QFontMetrics& metrics, int width);

// Paints a row as designed (core/WindowLayout.h): the status bar stretched
// over the leading edge, then Text1 and Text2.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(const TImageList& images, QObject* parent) : QStyledItemDelegate(parent), images_(images) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const TImageList& images_;
};
