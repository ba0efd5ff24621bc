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

// The 24 x 44 status bars, one flat colour each; the unknown one striped.
class TImageList {
public:
    TImageList();
    const QPixmap& Bitmap(int index) const;
    static QColor Colour(int index);

private:
    std::array<QPixmap, kPictureCount> bitmaps_;
};

// The name as the row shows it: whole when it fits `width`, otherwise cut
// in the middle. The tooltip and the accessible name give it whole (its
// ends past kMostShownUnits).
QString ElidedInTheMiddle(const QString& text, const QFontMetrics& metrics, int width);

// A tooltip whose text is shown as written: QToolTip guesses rich text and
// has no format of its own, so its label is made plain once it is up.
void ShowPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect);

// Paints a row as designed (core/WindowLayout.h): the status bar stretched
// over the leading edge, then Text1 and Text2.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(const TImageList& images, QObject* parent) : QStyledItemDelegate(parent), images_(images) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row's tooltip, shown as plain text (ShowPlainToolTip).
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    const TImageList& images_;
};
