#include "ui/QtPlatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "ui/Rows.h"
#include "ui/Unit1.h"

namespace {

QWidget* BoxParent() {
    // Boxes shown while the window is still being built would sit behind it.
    return Form1 && Form1->isVisible() ? Form1 : nullptr;
}

}  // namespace

void QtPlatform::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), FromAnsi(text), QMessageBox::Ok,
                    BoxParent());
    box.exec();
}

void QtPlatform::ShowException(const std::string& text) {
    QMessageBox::critical(BoxParent(), QCoreApplication::applicationName(), FromAnsi(text));
}

std::optional<std::string> QtPlatform::ExecuteOpenDialog() {
    if (!Form1 || !Form1->OpenDialog1) return std::nullopt;
    if (Form1->OpenDialog1->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = Form1->OpenDialog1->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    // The file system's own 8-bit form of the path, so any name opens.
    return QFile::encodeName(chosen.front()).toStdString();
}

void QtPlatform::Terminate() {
    // Takes effect once control is back in the event loop, as a close would.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool QtPlatform::FileExists(const std::string& path) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    return info.exists() && !info.isDir();
}

void QtPlatform::Exit(int status) {
    throw ExitRequest{status};
}

double QtPlatform::Now() {
    return DayCount(QDateTime::currentDateTime());
}
