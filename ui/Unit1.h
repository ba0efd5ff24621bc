#pragma once

#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/Clock.h"
#include "core/CycleRunner.h"
#include "core/Network.h"
#include "core/Platform.h"
#include "core/StartUp.h"
#include "ui/Rows.h"

namespace Ui {
class TForm1;
}

// The one window: the machines as rows with a status bar, "Rest" to mark
// every sleeping machine, "Wake" to send the marked ones their packets, and
// a poll that turns each one green as it answers. A view of the wake cycle:
// each handler forwards its event to the runner, which tells it what to show.
class TForm1 : public QWidget, public CycleView, public ProgramWindow {
    Q_OBJECT

    // First, so that the design is built before the members naming its widgets.
    std::unique_ptr<Ui::TForm1> design_;

public:
    // Builds the window as designed, empty; Fill (or the program's start-up)
    // gives it machines.
    TForm1(Platform& platform, Network& net, Clock& clock, QWidget* owner = nullptr);
    ~TForm1() override;

    void Fill(MachineTable table, const std::vector<MachineState>& states) override;
    void Show() override { show(); }
    int RunEventLoop() override;

    void ListView1ItemClick(QListWidgetItem* item);
    void RestClick();
    void GoClick();
    void Timer1Timer();
    // The row's menu at a place on the screen; its "Stop waiting" lets a
    // pending row go, as the Delete key does on the current row.
    void ListView1ContextPopup(int row, const QPoint& globalPos);
    void StopWaitingClick();

    const WakeCycle& Cycle() const { return runner_.Cycle(); }
    int PendingWakes() const { return Cycle().PendingWakes(); }

    QListWidget* const ListView1;
    QPushButton* const Rest;
    QPushButton* const Go;
    QTimer* const Timer1;
    QFileDialog* const OpenDialog1;
    const TImageList ImageList1;
    QMenu* const RowMenu;
    QAction* const StopWaiting;

    void ShowRow(std::size_t row) override;
    void ShowRows() override;
    void ShowWindowState() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyLayout();
    int MaxClientHeight() const;
    void PlaceButtons();

    CycleRunner runner_;
    std::optional<std::size_t> menuRow_;  // the row RowMenu was opened for
};

// The one main window, set as soon as its construction starts.
extern QPointer<TForm1> Form1;
