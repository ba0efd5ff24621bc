#include "ui/Unit1.h"

#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include "core/StartUp.h"
#include "core/WindowLayout.h"
#include "ui/Texts.h"
#include "ui_Unit1.h"

QPointer<TForm1> Form1;

namespace {

std::unique_ptr<Ui::TForm1> Design(QWidget* form) {
    auto design = std::make_unique<Ui::TForm1>();
    design->setupUi(form);
    return design;
}

}  // namespace

TForm1::TForm1(Platform& platform, NetActions& net, QWidget* owner)
    : QWidget(owner),
      design_(Design(this)),
      ListView1(design_->ListView1),
      Rest(design_->Rest),
      Go(design_->Go),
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
    ListView1->installEventFilter(this);
    connect(Rest, &QPushButton::clicked, this, &TForm1::RestClick);
    connect(Go, &QPushButton::clicked, this, &TForm1::GoClick);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

TForm1::~TForm1() = default;

std::optional<LoadFailure> TForm1::Load(const std::optional<std::string>& listFile) {
    LoadResult loaded = StartUp(platform_, net_, listFile);
    if (loaded.failure) return loaded.failure;
    Fill(std::move(loaded.table));
    return std::nullopt;
}

void TForm1::Fill(MachineTable table) {
    cycle_ = WakeCycle(std::move(table));
    ApplyLayout();

    QFont nameFont = font();
    nameFont.setPixelSize(18);
    nameFont.setBold(true);
    ListView1->clear();
    for (std::size_t i = 0; i < cycle_.RowCount(); ++i) {
        auto* item = new QListWidgetItem(ListView1);
        item->setData(RowObject::Text1, FromAnsi(cycle_.MachineAt(i).name));
        item->setData(Qt::FontRole, nameFont);
        ShowRow(i);
    }
    ShowWindowState();
}

void TForm1::ShowRow(std::size_t row) {
    QListWidgetItem* item = ListView1->item(static_cast<int>(row));
    const int picture = cycle_.Picture(row);
    item->setData(RowObject::Image3, picture);
    if (const auto elapsed = cycle_.Elapsed(row)) item->setData(RowObject::Text2, ElapsedText(*elapsed, QLocale()));
    const QString described = item->data(RowObject::Text1).toString() + QStringLiteral(": ") + StateWord(picture);
    item->setData(Qt::AccessibleTextRole, described);
    item->setData(Qt::ToolTipRole, described);
}

void TForm1::ShowRows() {
    for (std::size_t row = 0; row < cycle_.RowCount(); ++row) ShowRow(row);
}

// While machines are pending the window polls, and while they are pending or
// being sent their packets it takes no button presses. Polling starts once
// the Wake pass is over.
void TForm1::ShowWindowState() {
    const bool waking = cycle_.Waking();
    if (waking && !cycle_.Sending() && !Timer1->isActive()) Timer1->start();
    if (!waking && Timer1->isActive()) Timer1->stop();
    Rest->setEnabled(!waking && !cycle_.Sending());
    Go->setEnabled(!waking && !cycle_.Sending());
}

// The designed height where the screen has room for it with the window's
// frame; otherwise as tall as the screen allows, the list scrolling inside.
void TForm1::ApplyLayout() {
    const WindowLayout layout = LayoutFor(cycle_.Table().machineCount, MaxClientHeight());
    resize(width(), layout.clientHeight);
    ListView1->resize(ListView1->width(), layout.listHeight);
    PlaceButtons();
}

int TForm1::MaxClientHeight() const {
    const QScreen* shownOn = screen();
    if (!shownOn) return kLargestHeight;
    // The frame is known only once the window system has framed the window;
    // until then assume a usual title bar and border.
    constexpr int kAssumedFrame = 40;
    const int frame = frameGeometry().height() - geometry().height();
    return shownOn->availableGeometry().height() - (frame > 0 ? frame : kAssumedFrame);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Now the frame may be known: a window that had to be capped is capped
    // again with the frame it really has. (Not when the user restores it.)
    if (!event->spontaneous() && LayoutFor(cycle_.Table().machineCount).clientHeight > height()) ApplyLayout();
}

// Space and Enter on the current row do what a click does; the arrow keys
// move the current row as in any list.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (QListWidgetItem* current = ListView1->currentItem()) ListView1ItemClick(current);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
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
    const int row = ListView1->row(item);
    if (row < 0) return;
    switch (cycle_.Click(static_cast<std::size_t>(row))) {
    case WakeCycle::ClickEffect::Ignored: break;
    case WakeCycle::ClickEffect::ClearSelection:
        ListView1->setCurrentRow(-1);
        ListView1->clearSelection();
        break;
    case WakeCycle::ClickEffect::Toggled: ShowRow(static_cast<std::size_t>(row)); break;
    }
}

void TForm1::RestClick() {
    cycle_.Rest();
    ShowRows();
}

void TForm1::GoClick() {
    const std::vector<std::size_t> rows = cycle_.BeginWake();
    ShowWindowState();
    std::vector<std::string> macs;
    macs.reserve(rows.size());
    for (const std::size_t row : rows) macs.push_back(cycle_.MachineAt(row).mac);
    net_.WakeAll(
        macs, cycle_.WakeDestination(), this,
        [this, rows](std::size_t k, const WakeOutcome& outcome) {
            cycle_.WakeSent(rows[k], outcome, platform_);
            ShowRow(rows[k]);
        },
        [this] {
            cycle_.EndWake();
            ShowWindowState();
        });
}

void TForm1::Timer1Timer() {
    auto rows = cycle_.BeginTick();
    if (!rows) return;
    std::vector<ProbeTarget> targets;
    targets.reserve(rows->size());
    for (const std::size_t row : *rows) targets.push_back(cycle_.MachineAt(row).Target());
    net_.ProbeAll(targets, this, [this, rows = std::move(*rows)](std::vector<bool> answered) {
        cycle_.EndTick(rows, answered, platform_.Now());
        ShowRows();
        ShowWindowState();
    });
}
