#pragma once

#include <QLocale>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <array>
#include <string>

// Indices of the status pictures in ImageList1; a row's state is its picture.
enum StatusPicture : int { ImageAwake = 0, ImageAsleep = 1, ImageMarked = 2 };

// The named objects of a row, kept as item data so the handlers find them by
// name and the delegate paints them.
namespace RowObject {
inline constexpr int Text1 = Qt::UserRole + 1;   // the machine's name
inline constexpr int Text2 = Qt::UserRole + 2;   // time since its wake packet
inline constexpr int Image3 = Qt::UserRole + 3;  // StatusPicture
}  // namespace RowObject

inline constexpr int kRowHeight = 44;

// The three 24 x 44 status bars, one flat colour each.
class TImageList {
public:
    TImageList();
    const QPixmap& Bitmap(int index) const;
    static QColor Colour(int index);

private:
    std::array<QPixmap, 3> bitmaps_;
};

// Paints a row as designed: the status bar stretched over 22 px at the
// leading edge, Text1 from 46 px, Text2 from 206 px.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(const TImageList& images, QObject* parent) : QStyledItemDelegate(parent), images_(images) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const TImageList& images_;
};

// Window geometry for a number of machines: the design holds four rows, and
// every row more or less moves the bottom edge by one row height.
struct WindowLayout {
    int clientHeight;
    int listHeight;
    int buttonsTop;
};
WindowLayout LayoutFor(int machineCount);

// Local date-time <-> day count (days since 30 December 1899, the fraction
// being the time of day).
double DayCount(const QDateTime& local);

// The time since a wake packet as the row shows it: under a day, a time of
// day in the locale's long time format; otherwise date and time (or the date
// alone on a whole number of days), day 1 being 31 December 1899.
QString ElapsedText(double elapsedDays, const QLocale& locale);

// The machines' texts are 8-bit in the system's code page; the screen is UTF-16.
QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);

// What a status picture means, for the accessible text and the tooltip.
QString StateWord(int picture);
