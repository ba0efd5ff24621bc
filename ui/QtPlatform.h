#pragma once

#include <QDateTime>
#include <QPointer>

#include "inventory/Platform.h"

class QFileDialog;
class QWidget;

// The desktop for real: Qt message boxes, the window's open dialog, the
// application's event loop and the local clock.
class QtPlatform : public Platform {
public:
    // The window whose dialog picks the list and over which boxes are shown
    // once it is on screen; until then boxes stand alone.
    void Attach(QWidget* window, QFileDialog* openDialog);

    void ShowMessage(const std::string& text) override;
    void ShowException(const std::string& text) override;
    std::optional<std::string> ExecuteOpenDialog() override;
    void Terminate() override;
    bool FileExists(const std::string& path) override;
    double Now() override;

private:
    QWidget* BoxParent() const;

    QPointer<QWidget> window_;
    QPointer<QFileDialog> openDialog_;
};

// Local date-time as a day count: days since 30 December 1899, the fraction
// being the time of day.
double DayCount(const QDateTime& local);
