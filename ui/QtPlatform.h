#pragma once

#include <QMessageBox>
#include <QPointer>

#include "core/Platform.h"

class QFileDialog;
class QWidget;

// The desktop for real: Qt message boxes (their texts plain, never read as
// HTML), the window's open dialog and the application's event loop.
class QtPlatform : public Platform {
public:
    // The window whose dialog picks the list and over which boxes are shown
    // once it is on screen; until then boxes stand alone.
    void Attach(QWidget* window, QFileDialog* openDialog);

    void ShowMessage(const std::string& text) override;
    // The explanation as the box's informative text, beneath its own.
    void ShowNotice(const Notice& notice) override;
    void ShowException(const std::string& text) override;
    std::optional<std::string> ExecuteOpenDialog() override;
    void Terminate() override;
    bool FileExists(const std::string& path) override;
    bool WindowInFront() override;
    // QApplication::alert: the task bar entry asks until the window is activated.
    void AskForAttention() override;

private:
    QWidget* BoxParent() const;
    // Every label of the box as plain text.
    void Show(const Notice& notice, QMessageBox::Icon icon = QMessageBox::NoIcon);

    QPointer<QWidget> window_;
    QPointer<QFileDialog> openDialog_;
};
