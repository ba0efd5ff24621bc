#include "ui/Unit1.h"

#include <QApplication>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <chrono>

#include "core/Elision.h"
#include "core/RowDescription.h"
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

TForm1::TForm1(Platform& platform, Network& net, Clock& clock, QWidget* owner)
    : QWidget(owner),
      design_(Design(this)),
      ListView1(design_->ListView1),
      Rest(design_->Rest),
      Go(design_->Go),
      Timer1(new QTimer(this)),
      OpenDialog1(new QFileDialog(this)),
      RowMenu(new QMenu(this)),
      StopWaiting(RowMenu->addAction(QStringLiteral("Stop waiting"))),
      runner_(net, platform, clock, *this) {
    Form1 = this;
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(static_cast<int>(std::chrono::milliseconds(kPollInterval).count()));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    ListView1->setItemDelegate(new RowDelegate(ImageList1, ListView1));

    connect(ListView1, &QListWidget::itemClicked, this, &TForm1::ListView1ItemClick);
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    RowMenu->setObjectName(QStringLiteral("RowMenu"));
    connect(StopWaiting, &QAction::triggered, this, &TForm1::StopWaitingClick);
    connect(Rest, &QPushButton::clicked, this, &TForm1::RestClick);
    connect(Go, &QPushButton::clicked, this, &TForm1::GoClick);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

TForm1::~TForm1() = default;

int TForm1::RunEventLoop() {
    QApplication::exec();
    return 0;
}

void TForm1::Fill(MachineTable table, const std::vector<MachineState>& states) {
    const int count = static_cast<int>(table.machines.size());
    QFont nameFont = font();
    nameFont.setPixelSize(kNameFontPixels);
    nameFont.setBold(true);
    ListView1->clear();
    for (int i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem(ListView1);
        // The ends of a name of megabytes, which no row or tooltip can show.
        item->setData(RowObject::Text1,
                      WithoutItsMiddle(FromAnsi(table.machines[static_cast<std::size_t>(i)].name), kMostShownUnits));
        item->setData(Qt::FontRole, nameFont);
    }
    runner_.Fill(std::move(table), states);
    ApplyLayout();
}

void TForm1::ShowRow(std::size_t row) {
    QListWidgetItem* item = ListView1->item(static_cast<int>(row));
    if (!item) return;
    const WakeCycle& cycle = Cycle();
    item->setData(RowObject::Image3, static_cast<int>(cycle.Picture(row)));
    if (const auto elapsed = cycle.Elapsed(row)) item->setData(RowObject::Text2, ElapsedText(*elapsed, QLocale()));
    const QString described = RowDescription(item->data(RowObject::Text1).toString(), cycle.Described(row),
                                             cycle.WaitedFor(row),
                                             [](double days) { return ElapsedText(days, QLocale()); });
    item->setData(Qt::AccessibleTextRole, described);
    item->setData(Qt::ToolTipRole, described);
}

void TForm1::ShowRows() {
    for (std::size_t row = 0; row < Cycle().RowCount(); ++row) ShowRow(row);
}

// The poll runs and the buttons are enabled exactly as the cycle says.
void TForm1::ShowWindowState() {
    const bool polls = runner_.Polls();
    if (polls && !Timer1->isActive()) Timer1->start();
    if (!polls && Timer1->isActive()) Timer1->stop();
    Rest->setEnabled(runner_.AcceptsInput());
    Go->setEnabled(runner_.AcceptsInput());
}

// The designed height where the screen has room for it with the window's
// frame; otherwise as tall as the screen allows, the list scrolling inside.
void TForm1::ApplyLayout() {
    const WindowLayout layout = LayoutFor(Cycle().Table().machineCount(), MaxClientHeight());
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
    if (!event->spontaneous() && LayoutFor(Cycle().Table().machineCount()).clientHeight > height()) ApplyLayout();
}

// Space and Enter on the current row do what a click does, Delete lets it go
// as "Stop waiting" does; the arrow keys move the current row as in any
// list. The row's menu opens where the pointer is, or from the keyboard
// (the menu key, Shift+F10) at the current row.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (QListWidgetItem* current = ListView1->currentItem()) ListView1ItemClick(current);
            return true;
        }
        if (key == Qt::Key_Delete) {
            if (const int row = ListView1->currentRow(); row >= 0) runner_.StopWaiting(static_cast<std::size_t>(row));
            return true;
        }
    }
    // A double click's second press has come as a press already: the view
    // would take back the click it makes. Every click counts, as on Windows.
    if (watched == ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) return true;
    if ((watched == ListView1 || watched == ListView1->viewport()) && event->type() == QEvent::ContextMenu) {
        const auto* request = static_cast<QContextMenuEvent*>(event);
        if (request->reason() == QContextMenuEvent::Mouse) {
            const QPoint at = ListView1->viewport()->mapFromGlobal(request->globalPos());
            if (QListWidgetItem* item = ListView1->itemAt(at))
                ListView1ContextPopup(ListView1->row(item), request->globalPos());
        } else if (QListWidgetItem* current = ListView1->currentItem()) {
            const QRect place = ListView1->visualItemRect(current);
            ListView1ContextPopup(ListView1->row(current), ListView1->viewport()->mapToGlobal(place.center()));
        }
        return true;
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
    if (runner_.Click(static_cast<std::size_t>(row)) == WakeCycle::ClickEffect::ClearSelection) {
        ListView1->setCurrentRow(-1);
        ListView1->clearSelection();
    }
}

void TForm1::RestClick() {
    runner_.Rest();
}

void TForm1::GoClick() {
    runner_.Wake();
}

void TForm1::Timer1Timer() {
    runner_.Tick();
}

void TForm1::ListView1ContextPopup(int row, const QPoint& globalPos) {
    if (row < 0) return;
    menuRow_ = static_cast<std::size_t>(row);
    StopWaiting->setEnabled(runner_.CanStopWaiting(*menuRow_));
    RowMenu->popup(globalPos);
}

void TForm1::StopWaitingClick() {
    if (menuRow_) runner_.StopWaiting(*menuRow_);
}
