#include "ui/Unit1.h"

#include <QResizeEvent>

#include "inventory/MachineList.h"

QPointer<TForm1> Form1;

namespace {

// Buttons keep this distance between their top and the window's bottom edge,
// as in the design (261 - 208).
constexpr int kButtonsFromBottom = 53;

}  // namespace

TForm1::TForm1(Platform& platform, NetActions& net, QWidget* owner)
    : QWidget(owner),
      ListView1((ui.setupUi(this), ui.ListView1)),
      Rest(ui.Rest),
      Go(ui.Go),
      Timer1(new QTimer(this)),
      OpenDialog1(new QFileDialog(this)),
      platform_(platform),
      net_(net) {
    Form1 = this;
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(5000);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    ListView1->setItemDelegate(new RowDelegate(ImageList1, ListView1));

    connect(ListView1, &QListWidget::itemClicked, this, &TForm1::ListView1ItemClick);
    connect(Rest, &QPushButton::clicked, this, &TForm1::RestClick);
    connect(Go, &QPushButton::clicked, this, &TForm1::GoClick);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    if (!net_.Start()) platform_.ShowMessage("winsock init failed");
    LoadMachines(table_, platform_, [this](const std::vector<std::string>& ips) { return net_.ProbeAllNow(ips); });
    SizeAndFill();
    wakeDestination_ = table_.broadcastAddress;
}

TForm1::~TForm1() = default;

void TForm1::SizeAndFill() {
    const WindowLayout layout = LayoutFor(table_.machineCount);
    const int delta = layout.clientHeight - height();
    resize(width(), height() + delta);
    ListView1->resize(ListView1->width(), ListView1->height() + delta);
    PlaceButtons();

    QFont nameFont = font();
    nameFont.setPixelSize(18);
    nameFont.setBold(true);
    awaitingReply_.assign(table_.machines.size(), false);
    for (std::size_t i = 0; i < table_.machines.size(); ++i) {
        const Machine& machine = table_.machines[i];
        auto* item = new QListWidgetItem(ListView1);
        item->setData(RowObject::Text1, FromAnsi(machine.name));
        item->setData(Qt::FontRole, nameFont);
        SetPicture(static_cast<int>(i), machine.status == kStatusAlive ? ImageAwake : ImageAsleep);
    }
}

void TForm1::SetPicture(int row, int picture) {
    QListWidgetItem* item = ListView1->item(row);
    item->setData(RowObject::Image3, picture);
    // Colour alone tells nothing to a colour-blind user.
    const QString described = item->data(RowObject::Text1).toString() + QStringLiteral(": ") + StateWord(picture);
    item->setData(Qt::AccessibleTextRole, described);
    item->setData(Qt::ToolTipRole, described);
}

// Qt has no anchors: the buttons follow the bottom edge by hand, while the
// list keeps its height.
void TForm1::PlaceButtons() {
    for (QPushButton* button : {Rest, Go}) button->move(button->x(), height() - kButtonsFromBottom);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceButtons();
}

void TForm1::ListView1ItemClick(QListWidgetItem* item) {
    if (pendingWakes_ > 0) return;
    const int row = ListView1->row(item);
    if (row < 0) return;
    if (table_.machines[static_cast<std::size_t>(row)].status == kStatusAlive) {
        ListView1->setCurrentRow(-1);
        ListView1->clearSelection();
        return;
    }
    const int picture = item->data(RowObject::Image3).toInt();
    SetPicture(row, picture == ImageAsleep ? ImageMarked : ImageAsleep);
}

void TForm1::RestClick() {
    for (int row = 0; row < ListView1->count(); ++row)
        if (ListView1->item(row)->data(RowObject::Image3).toInt() == ImageAsleep) SetPicture(row, ImageMarked);
}

void TForm1::GoClick() {
    int sent = 0;
    for (int row = 0; row < ListView1->count(); ++row) {
        if (ListView1->item(row)->data(RowObject::Image3).toInt() != ImageMarked) continue;
        Machine& machine = table_.machines[static_cast<std::size_t>(row)];
        const WakeOutcome outcome = net_.Wake(machine.mac, wakeDestination_);
        if (outcome.result == WakeOutcome::Result::MalformedMac) {
            platform_.ShowMessage("MAC format error " + machine.mac);
            platform_.Terminate();
        }
        if (outcome.Sent()) {
            machine.wakeTime = platform_.Now();
            if (!awaitingReply_[static_cast<std::size_t>(row)]) {
                awaitingReply_[static_cast<std::size_t>(row)] = true;
                ++pendingWakes_;
            }
            ++sent;
        } else {
            platform_.ShowMessage("MP failed to " + machine.mac);
        }
    }
    // A pass that sent nothing has nothing to wait for: the window stays ready.
    if (sent == 0) return;
    if (!Timer1->isActive()) Timer1->start();
    Go->setEnabled(false);
    Rest->setEnabled(false);
}

void TForm1::Timer1Timer() {
    // Ticks never overlap: a poll still under way takes this tick's place.
    if (probing_) return;
    std::vector<int> rows;
    std::vector<std::string> ips;
    for (int row = 0; row < ListView1->count(); ++row) {
        if (ListView1->item(row)->data(RowObject::Image3).toInt() != ImageMarked) continue;
        rows.push_back(row);
        ips.push_back(table_.machines[static_cast<std::size_t>(row)].ip);
    }
    if (rows.empty()) return;
    probing_ = true;
    net_.ProbeAll(ips, this, [this, rows](std::vector<bool> answered) {
        probing_ = false;
        ApplyProbeResults(rows, answered);
    });
}

void TForm1::ApplyProbeResults(const std::vector<int>& rows, const std::vector<bool>& answered) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const int row = rows[k];
        QListWidgetItem* item = ListView1->item(row);
        if (item->data(RowObject::Image3).toInt() != ImageMarked) continue;
        Machine& machine = table_.machines[static_cast<std::size_t>(row)];
        item->setData(RowObject::Text1, FromAnsi(machine.name));
        if (k < answered.size() && answered[k]) {
            SetPicture(row, ImageAwake);
            machine.status = kStatusAlive;
            if (awaitingReply_[static_cast<std::size_t>(row)]) {
                awaitingReply_[static_cast<std::size_t>(row)] = false;
                if (--pendingWakes_ == 0) {
                    Timer1->stop();
                    Rest->setEnabled(true);
                    Go->setEnabled(true);
                }
            }
        } else if (awaitingReply_[static_cast<std::size_t>(row)]) {
            // A row that was never sent a packet has no elapsed time to show.
            const QString elapsed = ElapsedText(platform_.Now() - machine.wakeTime, QLocale());
            item->setData(RowObject::Text2, FromAnsi(ToAnsi(elapsed)));
        }
    }
}
