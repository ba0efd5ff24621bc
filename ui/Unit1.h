#pragma once

#include <QFileDialog>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/WakeCycle.h"
#include "inventory/MachineList.h"
#include "inventory/Platform.h"
#include "ui/NetActions.h"
#include "ui/Rows.h"

namespace Ui {
class TForm1;
}

// The one window: the machines as rows with a status bar, "Rest" to mark
// every sleeping machine, "Wake" to send the marked ones their packets, and
// a five-second poll that turns each one green as it answers. A view of the
// wake cycle: each handler forwards its event to it and shows the outcome.
class TForm1 : public QWidget {
    Q_OBJECT

    // First, so that the design is built before the members naming its widgets.
    std::unique_ptr<Ui::TForm1> design_;

public:
    // Builds the window as designed, empty; Load or Fill gives it machines.
    TForm1(Platform& platform, NetActions& net, QWidget* owner = nullptr);
    ~TForm1() override;

    // Start-up before the window is shown: the network, then the list, then
    // sizing and filling. A failure is handed back for the entry to show.
    std::optional<LoadFailure> Load(const std::optional<std::string>& listFile = std::nullopt);
    // Sizes the window to the machines and shows one row per machine.
    void Fill(MachineTable table);

    void ListView1ItemClick(QListWidgetItem* item);
    void RestClick();
    void GoClick();
    void Timer1Timer();

    const WakeCycle& Cycle() const { return cycle_; }
    int PendingWakes() const { return cycle_.PendingWakes(); }

    QListWidget* const ListView1;
    QPushButton* const Rest;
    QPushButton* const Go;
    QTimer* const Timer1;
    QFileDialog* const OpenDialog1;
    const TImageList ImageList1;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyLayout();
    int MaxClientHeight() const;
    void PlaceButtons();
    void ShowRow(std::size_t row);
    void ShowRows();
    void ShowWindowState();

    Platform& platform_;
    NetActions& net_;
    WakeCycle cycle_{MachineTable{}};
};

// The one main window, set as soon as its construction starts.
extern QPointer<TForm1> Form1;
