#include "ui/QtPlatform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

#include "core/Elision.h"
#include "ui/Texts.h"

void QtPlatform::Attach(QWidget* window, QFileDialog* openDialog) {
    window_ = window;
    openDialog_ = openDialog;
}

QWidget* QtPlatform::BoxParent() const {
    // Boxes shown while the window is still being built would sit behind it.
    return window_ && window_->isVisible() ? window_.data() : nullptr;
}

void QtPlatform::ShowMessage(const std::string& text) { Show({text, {}}); }

void QtPlatform::ShowNotice(const Notice& notice) { Show(notice); }

void QtPlatform::Show(const Notice& notice, QMessageBox::Icon icon) {
    // A line that names a name of megabytes keeps its ends: laid out whole,
    // it held the window for minutes.
    const auto shown = [](const std::string& text) {
        return EachLineWithoutItsMiddle(FromAnsi(text), kMostShownUnits);
    };
    QMessageBox box(icon, QCoreApplication::applicationName(), shown(notice.text), QMessageBox::Ok, BoxParent());
    if (!notice.informative.empty()) box.setInformativeText(shown(notice.informative));
    // Names, paths and the system's words would otherwise be guessed to be
    // HTML: "<h1>" in a name is a heading, "<a href>" a link.
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    box.exec();
}

void QtPlatform::ShowException(const std::string& text) { Show({text, {}}, QMessageBox::Critical); }

std::optional<std::string> QtPlatform::ExecuteOpenDialog() {
    if (!openDialog_) return std::nullopt;
    if (openDialog_->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = openDialog_->selectedFiles();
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

bool QtPlatform::WindowInFront() {
    return window_ && window_->isActiveWindow();
}

void QtPlatform::AskForAttention() {
    if (window_) QApplication::alert(window_);
}
