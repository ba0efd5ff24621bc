// Draws the application icon in every size the desktop asks for:
// a dark rounded square with three status bars, green, red and yellow, as the
// window's rows show them. Run once; the PNGs are committed.
//
//   make_icons OUTPUT_DIR     writes OUTPUT_DIR/rousefleet-<N>.png

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// Whole pixels at every size, so small icons stay sharp.
int Px(double fraction, int size, int least = 1) {
    return std::max(least, static_cast<int>(std::lround(fraction * size)));
}

QImage Draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const int margin = size >= 32 ? Px(0.0625, size) : 0;
    const QRectF square(margin, margin, size - 2 * margin, size - 2 * margin);
    const double radius = square.width() * 0.2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(38, 50, 56));
    painter.drawRoundedRect(square, radius, radius);

    const QColor colours[] = {QColor(34, 177, 76), QColor(237, 28, 36), QColor(255, 242, 0)};
    const int barHeight = Px(0.14, size, 2);
    const int gap = Px(0.09, size);
    const int left = margin + Px(0.16, size, 2);
    const int right = size - margin - Px(0.16, size, 2);
    const int top = (size - (3 * barHeight + 2 * gap)) / 2;
    // The status bar is the short coloured part; the rest of the row is the
    // machine's name, shown as a pale line from 40 px up.
    const int statusWidth = size >= 40 ? Px(0.2, size) : right - left;
    for (int i = 0; i < 3; ++i) {
        const int y = top + i * (barHeight + gap);
        const double r = size >= 40 ? barHeight * 0.25 : 0.0;
        painter.setBrush(colours[i]);
        painter.drawRoundedRect(QRectF(left, y, statusWidth, barHeight), r, r);
        if (statusWidth < right - left) {
            const int nameLeft = left + statusWidth + Px(0.06, size);
            const int nameHeight = std::max(2, barHeight / 2);
            painter.setBrush(QColor(236, 239, 241));
            painter.drawRoundedRect(QRectF(nameLeft, y + (barHeight - nameHeight) / 2.0,
                                           right - nameLeft - (i == 1 ? Px(0.12, size) : 0), nameHeight),
                                    nameHeight / 2.0, nameHeight / 2.0);
        }
    }
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    for (const int size : kSizes) {
        const QString path = out.filePath(QStringLiteral("rousefleet-%1.png").arg(size));
        if (!Draw(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
