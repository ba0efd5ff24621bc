#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "inventory/Machines.h"
#include "inventory/Platform.h"
#include "ui/NetActions.h"
#include "ui/Rows.h"
#include "ui_Unit1.h"

class QListWidgetItem;

// The one window: the machines as rows with a status bar, "Rest" to mark
// every sleeping machine, "Wake" to send the marked ones their packets, and
// a five-second poll that turns each one green as it answers.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window, starts the network, loads the machine list and sizes
    // the window to it. May throw ExitRequest when no list can be read.
    TForm1(Platform& platform, NetActions& net, QWidget* owner = nullptr);
    ~TForm1() override;

    void ListView1ItemClick(QListWidgetItem* item);
    void RestClick();
    void GoClick();
    void Timer1Timer();

    const MachineTable& Table() const { return table_; }
    int PendingWakes() const { return pendingWakes_; }

    Ui::TForm1 ui{};
    QListWidget* const ListView1;
    QPushButton* const Rest;
    QPushButton* const Go;
    QTimer* const Timer1;
    QFileDialog* const OpenDialog1;
    const TImageList ImageList1;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SizeAndFill();
    void PlaceButtons();
    void SetPicture(int row, int picture);
    void ApplyProbeResults(const std::vector<int>& rows, const std::vector<bool>& answered);

    Platform& platform_;
    NetActions& net_;
    MachineTable table_;
    Ipv4Bytes wakeDestination_{};  // fixed once the list is loaded
    int pendingWakes_ = 0;
    // Rows sent a packet in this cycle that have not answered: exactly what
    // pendingWakes_ counts.
    std::vector<bool> awaitingReply_;
    bool probing_ = false;
};

// The one main window, set as soon as its construction starts.
extern QPointer<TForm1> Form1;
