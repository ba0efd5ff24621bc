#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

#include "FakeNetwork.h"
#include "QtTestSupport.h"
#include "TempDir.h"
#include "app/Entry.h"
#include "core/StartUp.h"
#include "core/Elision.h"
#include "core/WindowLayout.h"
#include "ui/QtPlatform.h"
#include "ui/Texts.h"
#include "ui/Unit1.h"

namespace fs = std::filesystem;

namespace {

constexpr double kSecond = 1.0 / 86400.0;

// On screen and the window the keys go to.
bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// A window filled straight from a table: no list file, no probes.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override {
        form_.reset();
        QLocale::setDefault(QLocale::c());
    }

    // `count` machines m0, m1, ... at 127.0.0.1, 127.0.0.2, ....
    MachineTable TableOf(int count) const {
        MachineTable table;
        for (int i = 0; i < count; ++i) {
            const std::string ip = "127.0.0." + std::to_string(i + 1);
            table.machines.push_back({"m" + std::to_string(i), "00:00:00:00:00:0" + std::to_string(i % 10), ip,
                                      ReadMachineAddress(ip)});
        }
        table.broadcastAddress = {127, 255, 255, 255};
        return table;
    }
    // The machines in net_.answering start awake.
    TForm1& Open(MachineTable table) {
        std::vector<MachineState> states;
        for (const Machine& machine : table.machines) states.push_back({net_.answering.count(machine.ip) > 0});
        return Open(std::move(table), states);
    }
    TForm1& Open(MachineTable table, const std::vector<MachineState>& states) {
        form_.reset();
        form_ = std::make_unique<TForm1>(platform_, net_, clock_);
        form_->Fill(std::move(table), states);
        return *form_;
    }
    TForm1& Open(int count) { return Open(TableOf(count)); }
    std::vector<int> Pictures() const {
        std::vector<int> pictures;
        for (int row = 0; row < form_->ListView1->count(); ++row)
            pictures.push_back(form_->ListView1->item(row)->data(RowObject::Image3).toInt());
        return pictures;
    }
    QString Text2(int row) const { return form_->ListView1->item(row)->data(RowObject::Text2).toString(); }
    bool ShowsWaking() const {
        EXPECT_EQ(form_->Rest->isEnabled(), form_->Go->isEnabled());
        EXPECT_NE(form_->Timer1->isActive(), form_->Go->isEnabled());
        return form_->Timer1->isActive();
    }

    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
    std::unique_ptr<TForm1> form_;
};

// --- Size and contents --------------------------------------------------------

TEST_F(WindowTest, WindowListAndButtonsFollowTheNumberOfMachines) {
    const struct {
        int machines, clientHeight, listHeight, buttonsTop;
    } cases[] = {{4, 261, 177, 208}, {6, 349, 265, 296}, {1, 129, 45, 76}, {0, 85, 1, 32}};
    for (const auto& c : cases) {
        TForm1& form = Open(c.machines);
        SCOPED_TRACE(c.machines);
        EXPECT_EQ(form.ListView1->count(), c.machines);
        EXPECT_EQ(form.height(), c.clientHeight);
        EXPECT_EQ(form.width(), 329);
        EXPECT_EQ(form.ListView1->height(), c.listHeight);
        EXPECT_EQ(form.ListView1->width(), 313);
        EXPECT_EQ(form.Rest->y(), c.buttonsTop);
        EXPECT_EQ(form.Go->y(), c.buttonsTop);
    }
    // Six rows of 44 fit the six-machine list without scrolling.
    TForm1& form = Open(6);
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.ListView1->verticalScrollBar()->maximum(), 0);
    EXPECT_LT(form.ListView1->visualItemRect(form.ListView1->item(5)).bottom(),
              form.ListView1->viewport()->height());
}

// The window tests' screen is 1920 x 1080 (tests/fixtures/screen-1080.json).
TEST_F(WindowTest, ListsTallerThanTheScreenScrollInsideAWindowThatFitsIt) {
    for (const int machines : {30, 1000}) {
        SCOPED_TRACE(machines);
        TForm1& form = Open(machines);
        form.show();
        QApplication::processEvents();
        const int available = form.screen()->availableGeometry().height();
        ASSERT_EQ(available, 1080);
        EXPECT_LE(form.frameGeometry().height(), available) << "the window fits the screen, frame included";
        EXPECT_GE(form.height(), available - 40 - (form.frameGeometry().height() - form.height()));
        EXPECT_EQ(form.width(), 329);
        EXPECT_EQ(form.ListView1->height(), form.height() - 84);
        EXPECT_EQ(form.Rest->y(), form.height() - 53);
        EXPECT_EQ(form.Go->y(), form.height() - 53);
        // Every row can be reached.
        EXPECT_GT(form.ListView1->verticalScrollBar()->maximum(), 0);
        QListWidgetItem* last = form.ListView1->item(machines - 1);
        form.ListView1->scrollToItem(last);
        const QRect shown = form.ListView1->visualItemRect(last);
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), form.ListView1->viewport()->height());
    }
    // The designed geometry where it fits, exactly: 23 rows want 1,097 px.
    EXPECT_EQ(Open(20).height(), 261 + 16 * 44);
    EXPECT_LT(Open(23).height(), 261 + 19 * 44);
}

TEST_F(WindowTest, TheKeyboardMarksRowsAsTheMouseDoes) {
    net_.answering = {"127.0.0.1"};
    TForm1& form = Open(3);
    ASSERT_TRUE(ShowActive(form));
    form.ListView1->setFocus();
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Rest) << "tab order: list, Rest, Wake";
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Go);

    form.ListView1->setFocus();
    form.ListView1->setCurrentRow(1);
    QTest::keyClick(form.ListView1, Qt::Key_Space);
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageMarked, ImageAsleep}));
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAsleep, ImageAsleep}));
    QTest::keyClick(form.ListView1, Qt::Key_Down);
    EXPECT_EQ(form.ListView1->currentRow(), 2);
    QTest::keyClick(form.ListView1, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAsleep, ImageMarked}));

    QTest::keyClick(form.ListView1, Qt::Key_Home);
    QTest::keyClick(form.ListView1, Qt::Key_Space);
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAsleep, ImageMarked})) << "an awake row stays awake";
    EXPECT_EQ(form.ListView1->currentRow(), -1);

    form.GoClick();
    form.ListView1->setCurrentRow(1);
    QTest::keyClick(form.ListView1, Qt::Key_Space);
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAsleep, ImageMarked})) << "nothing while pending";
}

// Two quick clicks on a row are two clicks, as in the Windows window: the
// list took the second for a double click and let it pass, so a double
// click marked a row that Windows leaves as it was.
TEST_F(WindowTest, EveryClickOfTheMouseIsAClickQuickOnesToo) {
    TForm1& form = Open(2);
    ASSERT_TRUE(ShowActive(form));
    const auto at = [&](int row) {
        return form.ListView1->viewport()->mapTo(&form,
                                                 form.ListView1->visualItemRect(form.ListView1->item(row)).center());
    };
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at(0));
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageMarked, ImageAsleep})) << "one click";
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, at(1));
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageMarked, ImageAsleep})) << "a double click: marked and unmarked";
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, at(0));
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageMarked, ImageAsleep}));
}

TEST_F(WindowTest, ButtonsKeepTheirDistanceFromTheBottomWhenTheUserResizes) {
    TForm1& form = Open(2);
    form.show();
    form.resize(400, 500);
    QApplication::processEvents();
    EXPECT_EQ(form.Rest->y(), 500 - 53);
    EXPECT_EQ(form.Go->y(), 500 - 53);
    EXPECT_EQ(form.Go->x(), 120);
    EXPECT_EQ(form.ListView1->height(), 177 - 2 * 44);
}

TEST_F(WindowTest, RowsShowNamesAndStartGreenOrRed) {
    MachineTable table;
    table.machines = {Machine{"\xc3\xa9t\xc3\xa9 ", "aa:bb:cc:dd:ee:01", "127.0.0.1", ReadMachineAddress("127.0.0.1")},
                      Machine{"up", "aa:bb:cc:dd:ee:02", "127.0.0.2", ReadMachineAddress("127.0.0.2")}};
    TForm1& form = Open(table, {{false}, {true}});
    ASSERT_EQ(form.ListView1->count(), 2);
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAsleep, ImageAwake}));
    QListWidgetItem* first = form.ListView1->item(0);
    EXPECT_EQ(first->data(RowObject::Text1).toString(), QString::fromUtf8("\xc3\xa9t\xc3\xa9 "));
    EXPECT_TRUE(Text2(0).isEmpty());
    EXPECT_TRUE(Text2(1).isEmpty());
    const QFont font = first->data(Qt::FontRole).value<QFont>();
    EXPECT_EQ(font.pixelSize(), 18);
    EXPECT_TRUE(font.bold());
    // The state is told in words too, not by colour alone.
    EXPECT_EQ(first->data(Qt::AccessibleTextRole).toString(),
              QString::fromUtf8("\xe2\x81\xa8\xc3\xa9t\xc3\xa9 \xe2\x81\xa9: asleep"));
    EXPECT_EQ(form.ListView1->item(1)->data(Qt::ToolTipRole).toString(), QStringLiteral("up: awake"));
    EXPECT_FALSE(ShowsWaking());
    EXPECT_EQ(form.Timer1->interval(), 5000);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Rousefleet"));
}

TEST(StatusPictures, AreBarsOfTheExactColours) {
    const TImageList images;
    const struct {
        int index;
        QRgb colour;
    } cases[] = {{ImageAwake, qRgb(34, 177, 76)}, {ImageAsleep, qRgb(237, 28, 36)}, {ImageMarked, qRgb(255, 242, 0)}};
    for (const auto& c : cases) {
        const QImage image = images.Bitmap(c.index).toImage();
        EXPECT_EQ(image.size(), QSize(24, 44));
        EXPECT_EQ(image.pixel(0, 0), c.colour);
        EXPECT_EQ(image.pixel(23, 43), c.colour);
    }
}

// "unknown" was drawn red, the colour of asleep. Its bar is grey, with dark
// stripes that tell it apart without colour.
TEST(StatusPictures, UnknownIsGreyAndStripedNotRed) {
    const QImage image = TImageList().Bitmap(ImageUnknown).toImage();
    ASSERT_EQ(image.size(), QSize(24, 44));
    const QRgb grey = qRgb(192, 192, 192), stripe = qRgb(80, 80, 80);
    int stripes = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            EXPECT_TRUE(pixel == grey || pixel == stripe) << x << "," << y;
            stripes += pixel == stripe;
        }
    }
    EXPECT_GT(stripes, image.width() * image.height() / 4);
    EXPECT_LT(stripes, image.width() * image.height() / 2);
    // A diagonal: along a row the stripes move over by one from the row above.
    EXPECT_EQ(image.pixel(0, 0), stripe);
    EXPECT_EQ(image.pixel(5, 0), grey);
    EXPECT_EQ(image.pixel(4, 1), grey);
    EXPECT_EQ(image.pixel(7, 1), stripe);
}

// --- The view follows the wake cycle ----------------------------------------------
// (The cycle's rules themselves are pinned in test_core.cpp.)

TEST_F(WindowTest, EveryHandlerShowsWhatTheCycleSays) {
    net_.answering = {"127.0.0.1"};
    TForm1& form = Open(3);
    form.ListView1ItemClick(form.ListView1->item(1));
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageMarked, ImageAsleep}));
    EXPECT_EQ(form.ListView1->item(1)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("m1: marked"));
    form.RestClick();
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageMarked, ImageMarked}));

    form.GoClick();
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:01", "00:00:00:00:00:02"}));
    EXPECT_TRUE(ShowsWaking());
    EXPECT_EQ(form.PendingWakes(), 2);
    form.ListView1ItemClick(form.ListView1->item(1));
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageMarked, ImageMarked})) << "clicks wait";

    net_.answering.insert("127.0.0.2");
    clock_.seconds += 15;
    form.Timer1Timer();
    net_.FinishProbes();
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAwake, ImageMarked}));
    EXPECT_EQ(Text2(1), QString());
    EXPECT_EQ(Text2(2), QStringLiteral("00:00:15"));
    // A row sent its packet is no longer just marked, and a screen reader
    // hears how long it has been waited for.
    EXPECT_EQ(form.ListView1->item(2)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("m2: waking, 00:00:15"));
    EXPECT_EQ(form.ListView1->item(2)->data(Qt::ToolTipRole).toString(), QStringLiteral("m2: waking, 00:00:15"));
    EXPECT_EQ(form.ListView1->item(1)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("m1: awake"));
    EXPECT_TRUE(ShowsWaking());

    net_.answering.insert("127.0.0.3");
    form.Timer1Timer();
    net_.FinishProbes();
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAwake, ImageAwake}));
    EXPECT_EQ(Text2(2), QStringLiteral("00:00:15")) << "an answering machine keeps its last text";
    EXPECT_FALSE(ShowsWaking());
}

// When every send of a pass fails alike, the first failure has its box and
// the rest share one at the end of the pass: not one click per machine.
TEST_F(WindowTest, FailedSendsAreToldInTwoBoxesAndLeaveTheWindowReady) {
    TForm1& form = Open(40);
    for (int i = 0; i < 40; ++i) net_.failingMacs.insert("00:00:00:00:00:0" + std::to_string(i % 10));
    form.RestClick();
    form.GoClick();
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MP failed to 00:00:00:00:00:00",
                                        "MP failed to 39 more machines (" + std::system_category().message(EACCES) +
                                            "): 00:00:00:00:00:01, "
                                        "00:00:00:00:00:02, 00:00:00:00:00:03 and 36 more"}));
    EXPECT_FALSE(ShowsWaking());
    EXPECT_TRUE(form.Go->isEnabled());
    EXPECT_EQ(Pictures(), std::vector<int>(40, ImageMarked)) << "the rows stay marked";
}

// The first failure's box opened mid-pass and held the rest of it back;
// now the pass is out first, and each box names its machines and reasons.
TEST_F(WindowTest, FailureBoxesComeAfterTheWholePassAndNameTheMachineAndTheReason) {
    TForm1& form = Open(3);
    net_.pacedWakes = true;
    net_.failingMacs = {"00:00:00:00:00:00"};
    std::vector<std::size_t> sentAtBox;
    platform_.onMessage = [&] { sentAtBox.push_back(net_.wakes.size()); };
    form.RestClick();
    form.GoClick();
    while (net_.DeliverWakes(1)) {
    }
    EXPECT_EQ(net_.wakes.size(), 3u);
    EXPECT_EQ(sentAtBox, std::vector<std::size_t>{3});
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to 00:00:00:00:00:00"});
    EXPECT_EQ(platform_.informatives, std::vector<std::string>{"m0: " + std::system_category().message(EACCES)});
    EXPECT_TRUE(ShowsWaking()) << "the others were sent";
}

// What a notice's box showed: its text and its informative text.
struct BoxTexts {
    QString text, informative;
};
BoxTexts ShowNoticeAndRead(const Notice& notice) {
    QtPlatform platform;
    BoxTexts shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
            return;
        }
        shown = {box->text(), box->informativeText()};
        box->accept();
    });
    platform.ShowNotice(notice);
    return shown;
}

// The Linux box keeps its line as the text and puts the rest in its
// informative text, beneath it.
TEST(QtBoxes, TheExplanationIsTheInformativeTextBeneathTheLine) {
    const auto [text, informative] =
        ShowNoticeAndRead({"MP failed to 00:00:00:00:00:42", "nas: Network is unreachable"});
    EXPECT_EQ(text, QStringLiteral("MP failed to 00:00:00:00:00:42"));
    EXPECT_EQ(informative, QStringLiteral("nas: Network is unreachable"));
}

// Qt guessed rich text: "<h1>" in a name became a heading, "<a href>" a
// link, and "<b></b>nas: awake<!--" hid the rest of a tooltip. Every label
// of every box is plain, whichever way the box is asked for.
TEST(QtBoxes, ShowNamesAsWrittenNeverAsHtml) {
    const std::string heading = "The address of <h1>big</h1> (\"x\") is not an IPv4 address";
    const std::string link = "<a href=\"https://example.invalid/\">nas</a>: Network is unreachable";
    const std::string comment = "<b></b>nas: awake<!--";
    const struct {
        const char* label;
        std::function<void(QtPlatform&)> show;
        QString text, informative;
    } cases[] = {
        {"a message", [&](QtPlatform& p) { p.ShowMessage(heading); }, QString::fromStdString(heading), {}},
        {"a notice and its explanation", [&](QtPlatform& p) { p.ShowNotice({comment, link}); },
         QString::fromStdString(comment), QString::fromStdString(link)},
        {"an error box", [&](QtPlatform& p) { p.ShowException(link); }, QString::fromStdString(link), {}},
    };
    for (const auto& c : cases) {
        QtPlatform platform;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (QWidget* other = QApplication::activeModalWidget()) other->close();
                return;
            }
            seen = true;
            EXPECT_EQ(box->textFormat(), Qt::PlainText) << c.label;
            QStringList shown;
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;  // the icon
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << c.label << ": " << label->text().toStdString();
                shown << label->text();
            }
            QStringList expected{c.text};
            if (!c.informative.isEmpty()) expected << c.informative;
            EXPECT_EQ(shown, expected) << c.label;
            box->accept();
        });
        c.show(platform);
        EXPECT_TRUE(seen) << c.label;
    }
}

// A line that named a name of megabytes took a box minutes to lay out (71 s
// for three million characters): each line keeps its two ends.
TEST(QtBoxes, AHugeLineKeepsItsTwoEnds) {
    const std::string name = "head-" + std::string(200'000, 'x') + "-tail";
    const auto [text, informative] = ShowNoticeAndRead(
        {"MP failed to 00:00:00:00:00:42", "The address of " + name + " is not an IPv4 address\nnas"});
    EXPECT_EQ(text, QStringLiteral("MP failed to 00:00:00:00:00:42"));
    EXPECT_LE(informative.size(), qsizetype(kMostShownUnits) + 10);
    EXPECT_TRUE(informative.startsWith(QStringLiteral("The address of head-xxx"))) << informative.left(40).toStdString();
    EXPECT_TRUE(informative.endsWith(QStringLiteral("xxx-tail is not an IPv4 address\nnas")));
}

// A pending row can be let go from its menu or with Delete: red again, its
// time kept, off the count; with none left the window is ready again.
TEST_F(WindowTest, StopWaitingFromTheRowMenuOrDeleteEndsTheWaiting) {
    net_.answering = {"127.0.0.1"};
    TForm1& form = Open(3);
    ASSERT_TRUE(ShowActive(form));
    form.RestClick();
    form.GoClick();
    clock_.seconds += 15;
    form.Timer1Timer();
    net_.FinishProbes();
    ASSERT_EQ(form.PendingWakes(), 2);

    // The right button on row 1.
    const QRect row1 = form.ListView1->visualItemRect(form.ListView1->item(1));
    QContextMenuEvent right(QContextMenuEvent::Mouse, row1.center(),
                            form.ListView1->viewport()->mapToGlobal(row1.center()));
    QApplication::sendEvent(form.ListView1->viewport(), &right);
    ASSERT_TRUE(form.RowMenu->isVisible());
    EXPECT_EQ(form.StopWaiting->text(), QStringLiteral("Stop waiting"));
    EXPECT_TRUE(form.StopWaiting->isEnabled());
    form.StopWaiting->trigger();
    form.RowMenu->hide();
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAsleep, ImageMarked}));
    EXPECT_EQ(Text2(1), QStringLiteral("00:00:15")) << "the time waited stays";
    EXPECT_EQ(form.ListView1->item(1)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("m1: asleep"));
    EXPECT_EQ(form.PendingWakes(), 1);
    EXPECT_TRUE(ShowsWaking());

    // The menu key on the awake row offers nothing to let go.
    form.ListView1->setFocus();
    form.ListView1->setCurrentRow(0);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(form.ListView1, &key);
    ASSERT_TRUE(form.RowMenu->isVisible());
    EXPECT_FALSE(form.StopWaiting->isEnabled());
    form.StopWaiting->trigger();
    form.RowMenu->hide();
    EXPECT_EQ(form.PendingWakes(), 1);

    form.ListView1->setCurrentRow(2);
    QTest::keyClick(form.ListView1, Qt::Key_Delete);
    EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAsleep, ImageAsleep}));
    EXPECT_EQ(Text2(2), QStringLiteral("00:00:15"));
    EXPECT_EQ(form.PendingWakes(), 0);
    EXPECT_FALSE(ShowsWaking()) << "buttons back, poll stopped";
    EXPECT_TRUE(form.Go->isEnabled());
}

// The window's own platform says whether the user works in it and asks for
// attention through Qt; the cycle decides when (tests/test_core.cpp).
TEST_F(WindowTest, WhenTheLastMachineAnswersAWindowLeftBehindAsksForAttentionOnce) {
    TForm1& form = Open(2);
    platform_.inFront = false;
    form.RestClick();
    form.GoClick();
    net_.answering = {"127.0.0.1"};
    form.Timer1Timer();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 0) << "one still pending";
    net_.answering.insert("127.0.0.2");
    form.Timer1Timer();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 1);
    form.Timer1Timer();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 1) << "once";
}

TEST(QtDesktop, TheWindowIsInFrontOnlyWhileActive) {
    FakeNetwork net;
    FakeClock clock;
    QtPlatform platform;
    TForm1 form(platform, net, clock);
    EXPECT_FALSE(platform.WindowInFront()) << "no window attached";
    platform.Attach(&form, form.OpenDialog1);
    ASSERT_TRUE(ShowActive(form));
    EXPECT_TRUE(platform.WindowInFront());
    QWidget elsewhere;
    ASSERT_TRUE(ShowActive(elsewhere));
    EXPECT_FALSE(platform.WindowInFront());
    platform.AskForAttention();  // must not need the window in front
}

// Names too long for their place are cut in the middle, so that two names
// with a common start still look different; the tooltip gives them whole.
TEST_F(WindowTest, LongNamesKeepBothEndsAndTheTooltipHasThemWhole) {
    MachineTable table = TableOf(2);
    table.machines[0].name = "build-server-rack-seven-01";
    table.machines[1].name = "build-server-rack-seven-02";
    TForm1& form = Open(std::move(table));
    QFont font = form.font();
    font.setPixelSize(kNameFontPixels);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const QString first = ElidedInTheMiddle(QStringLiteral("build-server-rack-seven-01"), metrics, kNameWidth);
    const QString second = ElidedInTheMiddle(QStringLiteral("build-server-rack-seven-02"), metrics, kNameWidth);
    EXPECT_TRUE(first.contains(QChar(0x2026))) << first.toStdString();
    EXPECT_TRUE(first.startsWith(QStringLiteral("bu")) && first.endsWith(QStringLiteral("01"))) << first.toStdString();
    EXPECT_NE(first, second);
    EXPECT_LE(metrics.horizontalAdvance(first), kNameWidth);
    EXPECT_EQ(ElidedInTheMiddle(QStringLiteral("nas"), metrics, kNameWidth), QStringLiteral("nas"));
    EXPECT_EQ(form.ListView1->item(1)->data(Qt::ToolTipRole).toString(),
              QStringLiteral("build-server-rack-seven-02: asleep"));
}

// A name of megabytes froze the window for seconds at every paint of its
// row and every tooltip: the row keeps the name's two ends.
TEST_F(WindowTest, AHugeNameKeepsItsTwoEnds) {
    MachineTable table = TableOf(2);
    table.machines[0].name = "head-" + std::string(3'000'000, 'x') + "-tail";
    TForm1& form = Open(std::move(table));
    for (const int role : {int(RowObject::Text1), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)}) {
        const QString shown = form.ListView1->item(0)->data(role).toString();
        EXPECT_LE(shown.size(), qsizetype(kMostShownUnits) + 20) << role;
        EXPECT_TRUE(shown.contains(QStringLiteral("head-xxx"))) << role;
        EXPECT_TRUE(shown.contains(QStringLiteral("xxx-tail"))) << role;
    }
    EXPECT_EQ(form.ListView1->item(1)->data(RowObject::Text1).toString(), QStringLiteral("m1"));
}

// The tooltip that shows when the pointer rests on a row.
QLabel* ToolTipOver(QListWidget& list, int row) {
    const QPoint at = list.visualItemRect(list.item(row)).center();
    QHelpEvent request(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &request);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QTipLabel") && window->isVisible()) return qobject_cast<QLabel*>(window);
    return nullptr;
}

// "<b></b>nas: awake<!--" made a red row's tooltip read "nas: awake"; an
// override (U+202E) turned the words after the name around.
TEST_F(WindowTest, TooltipsShowNamesAsWrittenTheirDirectionIsolated) {
    const struct {
        const char* name;
        const char* tip;
    } rows[] = {
        {"<b></b>nas: awake<!--", "<b></b>nas: awake<!--: asleep"},
        {"<h1>big</h1>", "<h1>big</h1>: asleep"},
        {"<a href=\"https://example.invalid/\">pc</a>", "<a href=\"https://example.invalid/\">pc</a>: asleep"},
        {"\xe2\x80\xaenas", "\xe2\x81\xa8\xe2\x80\xaenas\xe2\x81\xa9: asleep"},
    };
    constexpr int kRows = 4;
    MachineTable table = TableOf(kRows);
    for (int i = 0; i < kRows; ++i) table.machines[static_cast<std::size_t>(i)].name = rows[i].name;
    TForm1& form = Open(std::move(table));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (int row = 0; row < kRows; ++row) {
        const QString expected = QString::fromUtf8(rows[row].tip);
        ASSERT_EQ(form.ListView1->item(row)->data(Qt::AccessibleTextRole).toString(), expected);
        ASSERT_EQ(form.ListView1->item(row)->data(Qt::ToolTipRole).toString(), expected);
        const QLabel* tip = ToolTipOver(*form.ListView1, row);
        ASSERT_NE(tip, nullptr) << rows[row].name;
        EXPECT_EQ(tip->textFormat(), Qt::PlainText) << rows[row].name;
        EXPECT_EQ(tip->text(), expected);
    }
    QToolTip::hideText();
}

// A tooltip laid a name out as HTML once before it was made plain, and HTML
// loads the pictures it names: "<img src=...>" made the window read that
// file (a FIFO froze it, /dev/zero filled its memory).
TEST_F(WindowTest, ATooltipNeverOpensAFileANameNames) {
    const fs::path picture = fs::temp_directory_path() / ("rousefleet-tip-" + std::to_string(::getpid()) + ".png");
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, picture.c_str(), IN_OPEN), 0);
    MachineTable table = TableOf(2);
    table.machines[0].name = "<img src=\"" + picture.string() + "\">";
    table.machines[1].name = "<img src=\"file://" + picture.string() + "\" width=900>";
    TForm1& form = Open(std::move(table));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (const int row : {0, 1}) {
        // Each tip a new one, as when the pointer comes to the list.
        QToolTip::hideText();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(QTest::qWaitFor([] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->inherits("QTipLabel")) return false;
            return true;
        }));
        const QLabel* tip = ToolTipOver(*form.ListView1, row);
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->text(), form.ListView1->item(row)->data(Qt::ToolTipRole).toString());
        QApplication::processEvents();
        char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "row " << row << ": the picture was opened";
    }
    QToolTip::hideText();
    ::close(watch);
    fs::remove(picture);
}

TEST_F(WindowTest, ClickOnAnAwakeRowLeavesNoRowSelected) {
    net_.answering = {"127.0.0.1"};
    TForm1& form = Open(2);
    form.show();
    form.ListView1->setCurrentRow(0);
    form.ListView1ItemClick(form.ListView1->item(0));
    EXPECT_TRUE(form.ListView1->selectedItems().isEmpty());
    EXPECT_EQ(form.ListView1->currentRow(), -1);
}

// The answers of a poll still under way reach a window that is open: its
// rows, its poll, the desktop's attention. A closed window drops them.
TEST_F(WindowTest, TicksDoNotOverlapAndAClosedWindowDropsItsProbe) {
    platform_.inFront = false;
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        net_.answering.clear();
        const std::size_t probesBefore = net_.tickProbes.size();
        const int attentionBefore = platform_.attentionRequests;
        Open(2);
        form_->RestClick();
        form_->GoClick();
        form_->Timer1Timer();
        form_->Timer1Timer();  // the first poll is still under way
        EXPECT_EQ(net_.tickProbes.size(), probesBefore + 1);
        EXPECT_TRUE(net_.Probing());
        net_.answering = {"127.0.0.1", "127.0.0.2"};
        if (closed) form_.reset();
        net_.FinishProbes();  // must not touch the destroyed window
        EXPECT_FALSE(net_.Probing());
        EXPECT_EQ(net_.tickProbes.size(), probesBefore + 1) << "no poll after the answers";
        EXPECT_EQ(platform_.attentionRequests - attentionBefore, closed ? 0 : 1);
        EXPECT_TRUE(platform_.messages.empty());
        if (!closed) {
            EXPECT_EQ(Pictures(), (std::vector<int>{ImageAwake, ImageAwake}));
            EXPECT_FALSE(ShowsWaking());
        }
    }
}

// --- Elapsed text ---------------------------------------------------------------

// Written as a time of day, five seconds read "12:00:05 AM" in a 12-hour
// locale and a wait past a day a date in December 1899.
TEST(ElapsedText, IsADurationInEveryLocale) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    const struct {
        const char* label;
        double days;
        const QLocale& locale;
        const char* text;
    } cases[] = {
        {"15 s, 24-hour, as ever", 15 * kSecond, german, "00:00:15"},
        {"15 s, 12-hour: no AM", 15 * kSecond, american, "0:00:15"},
        {"13 h, 12-hour: no PM", 13.0 / 24, american, "13:00:00"},
        {"just under a day", 1 - kSecond, german, "23:59:59"},
        {"one day and 5 s", 1 + 5 * kSecond, german, "1 d 00:00:05"},
        {"two whole days", 2.0, german, "2 d 00:00:00"},
        {"the days as the locale counts", 1234 + 5 * kSecond, american, "1,234 d 0:00:05"},
        {"a clock set back", -10 * kSecond, german, "00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.days, c.locale).toStdString(), c.text) << c.label;
}

// Locales that put AM/PM first or write it in their own words.
TEST(ElapsedText, NoLocaleWritesAnAmOrPm) {
    for (const QLocale::Language language :
         {QLocale::English, QLocale::Korean, QLocale::Chinese, QLocale::Arabic, QLocale::Hindi, QLocale::Spanish}) {
        const QLocale locale(language);
        const QString afternoon = ElapsedText(13.0 / 24 + 5 * kSecond, locale);
        const QString night = ElapsedText(5 * kSecond, locale);
        for (const QString& text : {afternoon, night}) {
            EXPECT_FALSE(text.contains(locale.amText())) << locale.name().toStdString() << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(locale.pmText())) << locale.name().toStdString() << ": " << text.toStdString();
            EXPECT_EQ(text, text.trimmed()) << locale.name().toStdString();
        }
        EXPECT_TRUE(afternoon.contains(locale.toString(13))) << locale.name().toStdString() << ": "
                                                             << afternoon.toStdString();
    }
}

// --- Start-up and the ways the program ends -------------------------------------

TEST(EventLoop, AnErrorEscapingAHandlerIsShownAndTheProgramGoesOn) {
    ApplicationPlatform().exceptions.clear();
    bool later = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
    QTimer::singleShot(0, [&] { later = true; });
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(ApplicationPlatform().exceptions, std::vector<std::string>{"handler failed"});
    EXPECT_TRUE(later);
}

TEST(MissingDisplay, OnlyWhenQtWouldLookForADisplayAndFindNone) {
    const struct {
        const char *platform, *display, *wayland;
        bool missing;
    } cases[] = {
        {nullptr, nullptr, nullptr, true},  {"", "", "", true},           {"xcb", nullptr, nullptr, true},
        {"wayland", nullptr, nullptr, true}, {nullptr, ":0", nullptr, false}, {nullptr, nullptr, "wayland-0", false},
        {"xcb", ":1", nullptr, false},      {"offscreen", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        const auto missing = MissingDisplay(c.platform, c.display, c.wayland);
        EXPECT_EQ(missing.has_value(), c.missing) << (c.platform ? c.platform : "(unset)") << " "
                                                   << (c.display ? c.display : "(unset)");
        if (missing) {
            EXPECT_NE(missing->find("xvfb-run"), std::string::npos);
        }
    }
}

// Start-up reads machines.txt from the working directory.
class StartUpTest : public TempDirTest {
protected:
    void WriteList(int count) {
        std::string content = "#net\n127.255.255.255\n";
        for (int i = 0; i < count; ++i)
            content += "m" + std::to_string(i) + ",00:00:00:00:00:0" + std::to_string(i % 10) + ",127.0.0." +
                       std::to_string(i + 1) + "\n";
        Write("machines.txt", content);
        platform_.existing = {"machines.txt"};
    }
    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
};

TEST_F(StartUpTest, LoadFillsTheWindowAndFormOnePointsAtItWhileTheListLoads) {
    WriteList(3);
    net_.answering = {"127.0.0.2"};
    bool seen = false;
    net_.onProbeAllNow = [&] { seen = Form1 != nullptr; };
    TForm1 form(platform_, net_, clock_);
    EXPECT_FALSE(LoadInto(form, platform_, net_));
    EXPECT_TRUE(seen);
    EXPECT_EQ(Form1.data(), &form);
    EXPECT_EQ(form.ListView1->count(), 3);
    EXPECT_EQ(form.height(), 261 - 44);
    EXPECT_EQ(form.ListView1->item(1)->data(RowObject::Image3).toInt(), ImageAwake);
}

TEST_F(StartUpTest, ABroadcastLineThatIsNoAddressIsToldBeforeTheWindowShowsAndTheMachinesLoad) {
    Write("machines.txt", "10.77.0.258\nm0,00:00:00:00:00:01,127.0.0.1\nm1,00:00:00:00:00:02,127.0.0.2\n");
    platform_.existing = {"machines.txt"};
    TForm1 form(platform_, net_, clock_);
    EXPECT_FALSE(LoadInto(form, platform_, net_));
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"The broadcast line \"10.77.0.258\" is not an IPv4 address "
                                                           "(four numbers 0-255 with dots): no wake packet will be sent."});
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.ListView1->count(), 2);
    form.RestClick();
    form.GoClick();
    EXPECT_TRUE(net_.wakes.empty()) << "nothing is sent anywhere";
    EXPECT_EQ(platform_.messages.size(), 3u);
}

TEST_F(StartUpTest, AListNamedOnTheCommandLineIsLoadedWithoutAsking) {
    Write("lab.txt", "127.255.255.255\nm0,00:00:00:00:00:01,127.0.0.1\nm1,00:00:00:00:00:02,127.0.0.2\n");
    {
        TForm1 form(platform_, net_, clock_);
        EXPECT_FALSE(LoadInto(form, platform_, net_, std::string("lab.txt")));
        EXPECT_EQ(form.ListView1->count(), 2);
    }
    {
        TForm1 form(platform_, net_, clock_);
        const auto failure = LoadInto(form, platform_, net_, std::string("missing.txt"));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, "Could not open the filemissing.txt");
        EXPECT_EQ(failure->status, 1);
    }
    EXPECT_TRUE(platform_.messages.empty()) << "no \"machines.txt needed\" for a named list";
    EXPECT_EQ(platform_.dialogRuns, 0);
}

TEST_F(StartUpTest, ExitStatuses) {
    // No list and the dialog cancelled: the read fails, status 1, no window.
    {
        QuittingPlatform platform;
        bool shown = false;
        QTimer::singleShot(0, [&] { shown = Form1 != nullptr; });
        EXPECT_EQ(RunRousefleet(platform, net_, clock_), 1);
        EXPECT_EQ(platform.messages,
                  (std::vector<std::string>{"machines.txt needed", "Could not open the filemachines.txt"}));
        QApplication::processEvents();  // the queued quit of the cancelled dialog
        EXPECT_FALSE(shown);
        EXPECT_TRUE(Form1.isNull());
    }
    // An error while the window is built: shown once, no window, status 1.
    {
        WriteList(1);
        net_.onProbeAllNow = [] { throw std::runtime_error("out of sockets"); };
        EXPECT_EQ(RunRousefleet(platform_, net_, clock_), 1);
        EXPECT_EQ(platform_.exceptions, std::vector<std::string>{"out of sockets"});
        EXPECT_TRUE(Form1.isNull());
        net_.onProbeAllNow = nullptr;
    }
    // Closing the window while machines are pending: status 0, no prompt.
    {
        QuittingPlatform platform;
        platform.existing = {"machines.txt"};
        bool attached = false;
        QTimer::singleShot(0, [&] {
            Form1->RestClick();
            Form1->GoClick();
            ASSERT_GT(Form1->PendingWakes(), 0);
            Form1->close();
        });
        EXPECT_EQ(RunRousefleet(platform, net_, clock_, [&](TForm1& form) { attached = &form == Form1; }), 0);
        EXPECT_TRUE(attached) << "the hook sees the window before anything is loaded";
        EXPECT_TRUE(platform.messages.empty());
    }
    // A malformed MAC asks the application to end after the pass: status 0.
    {
        QuittingPlatform platform;
        platform.existing = {"machines.txt"};
        WriteList(2);
        net_.malformedMacs = {"00:00:00:00:00:00"};
        QTimer::singleShot(0, [&] {
            Form1->RestClick();
            Form1->GoClick();
        });
        EXPECT_EQ(RunRousefleet(platform, net_, clock_), 0);
        // The rest of the pass still ran before the program ended.
        EXPECT_EQ(net_.wakes.back(), "00:00:00:00:00:01");
        EXPECT_EQ(platform.messages, (std::vector<std::string>{"MAC format error 00:00:00:00:00:00",
                                                               "MP failed to 00:00:00:00:00:00"}));
    }
}

}  // namespace

int main(int argc, char** argv) { return RunOffscreenTests(argc, argv); }

