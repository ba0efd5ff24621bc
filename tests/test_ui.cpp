#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "QtTestSupport.h"
#include "app/Entry.h"
#include "ui/Unit1.h"

namespace fs = std::filesystem;

namespace {

constexpr double kSecond = 1.0 / 86400.0;

// The network as a script: which hosts answer, which MACs fail to send, and
// probes that finish only when the test says so.
class FakeNet : public NetActions {
public:
    bool startOk = true;
    std::set<std::string> answering;
    std::set<std::string> failingMacs;
    std::set<std::string> malformedMacs;  // ask the application to end, as a bad MAC text does
    std::vector<std::string> probedAtStart;
    std::vector<std::vector<std::string>> tickProbes;
    std::vector<std::string> wakes;
    std::vector<Ipv4Bytes> destinations;
    std::function<void()> onProbeAllNow;

    bool Start() override { return startOk; }
    std::vector<bool> ProbeAllNow(const std::vector<std::string>& ips) override {
        if (onProbeAllNow) onProbeAllNow();
        probedAtStart.insert(probedAtStart.end(), ips.begin(), ips.end());
        return Answers(ips);
    }
    void ProbeAll(const std::vector<std::string>& ips, QObject* context,
                  std::function<void(std::vector<bool>)> done) override {
        tickProbes.push_back(ips);
        pending_.push_back({QPointer<QObject>(context), ips, std::move(done)});
    }
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override {
        wakes.push_back(mac);
        destinations.push_back(to);
        if (malformedMacs.count(mac)) return {WakeOutcome::Result::MalformedMac, 0};
        if (failingMacs.count(mac)) return {WakeOutcome::Result::SendFailed, EACCES};
        return {};
    }
    // Answers every probe under way as the hosts stand now.
    void FinishProbes() {
        auto pending = std::move(pending_);
        pending_.clear();
        for (auto& p : pending)
            if (p.context) p.done(Answers(p.ips));
    }
    bool Probing() const { return !pending_.empty(); }

private:
    std::vector<bool> Answers(const std::vector<std::string>& ips) const {
        std::vector<bool> out;
        for (const auto& ip : ips) out.push_back(answering.count(ip) > 0);
        return out;
    }
    struct Pending {
        QPointer<QObject> context;
        std::vector<std::string> ips;
        std::function<void(std::vector<bool>)> done;
    };
    std::vector<Pending> pending_;
};

// Each test gets its own working directory holding its machines.txt.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("rousefleet-ui-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        platform_.now = 46000.5;  // a fixed "now" for wake stamps and elapsed texts
    }
    void TearDown() override {
        form_.reset();
        QLocale::setDefault(QLocale::c());
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    void WriteList(const std::string& content) {
        std::ofstream(dir_ / "machines.txt", std::ios::binary) << content;
        platform_.existing = {"machines.txt"};
    }
    // A list of `count` machines m0, m1, ... at 127.0.0.1, 127.0.0.2, ...
    static std::string ListOf(int count) {
        std::string content = "#net\n127.255.255.255\n";
        for (int i = 0; i < count; ++i)
            content += "m" + std::to_string(i) + ",00:00:00:00:00:0" + std::to_string(i % 10) + ",127.0.0." +
                       std::to_string(i + 1) + "\n";
        return content;
    }
    TForm1& Open(const std::string& content) {
        WriteList(content);
        form_ = std::make_unique<TForm1>(platform_, net_);
        return *form_;
    }
    std::vector<int> Pictures() const {
        std::vector<int> pictures;
        for (int row = 0; row < form_->ListView1->count(); ++row)
            pictures.push_back(form_->ListView1->item(row)->data(RowObject::Image3).toInt());
        return pictures;
    }
    QString Text2(int row) const { return form_->ListView1->item(row)->data(RowObject::Text2).toString(); }

    fs::path dir_, previous_;
    FakePlatform platform_;
    FakeNet net_;
    std::unique_ptr<TForm1> form_;
};

// --- Size and contents --------------------------------------------------------

TEST_F(WindowTest, WindowListAndButtonsFollowTheNumberOfMachines) {
    const struct {
        int machines, clientHeight, listHeight, buttonsTop;
    } cases[] = {{4, 261, 177, 208}, {6, 349, 265, 296}, {1, 129, 45, 76}, {0, 85, 1, 32}};
    for (const auto& c : cases) {
        TForm1& form = Open(ListOf(c.machines));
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
    TForm1& form = Open(ListOf(6));
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.ListView1->verticalScrollBar()->maximum(), 0);
    EXPECT_LT(form.ListView1->visualItemRect(form.ListView1->item(5)).bottom(),
              form.ListView1->viewport()->height());
}

TEST(WindowLayout, VeryLongListsStopAtTheLargestWidgetInsteadOfOverflowing) {
    const WindowLayout layout = LayoutFor(100'000'000);
    EXPECT_EQ(layout.clientHeight, QWIDGETSIZE_MAX);
    EXPECT_EQ(layout.listHeight, QWIDGETSIZE_MAX - 84);
    EXPECT_EQ(layout.buttonsTop, QWIDGETSIZE_MAX - 53);
}

TEST_F(WindowTest, ButtonsKeepTheirDistanceFromTheBottomWhenTheUserResizes) {
    TForm1& form = Open(ListOf(2));
    form.show();
    form.resize(400, 500);
    QApplication::processEvents();
    EXPECT_EQ(form.Rest->y(), 500 - 53);
    EXPECT_EQ(form.Go->y(), 500 - 53);
    EXPECT_EQ(form.Go->x(), 120);
    EXPECT_EQ(form.ListView1->height(), 177 - 2 * 44);
}

TEST_F(WindowTest, RowsShowNamesAndStartGreenOrRed) {
    net_.answering = {"127.0.0.2"};
    TForm1& form = Open("b\n\xc3\xa9t\xc3\xa9 ,aa:bb:cc:dd:ee:01,127.0.0.1\nup,aa:bb:cc:dd:ee:02,127.0.0.2\n");
    EXPECT_EQ(net_.probedAtStart, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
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
    EXPECT_EQ(first->data(Qt::AccessibleTextRole).toString(), QString::fromUtf8("\xc3\xa9t\xc3\xa9 : asleep"));
    EXPECT_EQ(form.ListView1->item(1)->data(Qt::ToolTipRole).toString(), QStringLiteral("up: awake"));
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 5000);
    EXPECT_TRUE(form.Rest->isEnabled());
    EXPECT_TRUE(form.Go->isEnabled());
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

// --- The wake cycle, step by step ---------------------------------------------

// Three machines: m0 answers from the start, m1 and m2 sleep. Steps:
// "click N", "rest", "wake", "tick" (a timer tick whose probes then finish),
// "up N" (machine N answers from now on), "fail N" (its packet cannot be
// sent), "wait S" (S seconds pass).
struct CycleCase {
    const char* label;
    std::vector<std::string> steps;
    std::vector<int> pictures;
    int pendingWakes;
    bool waking;  // timer running, both buttons disabled
    std::vector<std::string> wakes;
    std::vector<std::string> messages;
    std::vector<const char*> text2 = {"", "", ""};
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.label; }

class WakeCycle : public WindowTest, public testing::WithParamInterface<CycleCase> {
protected:
    static std::string Mac(int i) { return " AA-bb-cc-dd-ee-0" + std::to_string(i); }
    void Run(const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            std::istringstream words(step);
            std::string verb;
            double arg = 0;
            words >> verb >> arg;
            const int n = static_cast<int>(arg);
            if (verb == "click") form_->ListView1ItemClick(form_->ListView1->item(n));
            else if (verb == "rest") form_->RestClick();
            else if (verb == "wake") form_->GoClick();
            else if (verb == "tick") {
                form_->Timer1Timer();
                net_.FinishProbes();
            } else if (verb == "up") net_.answering.insert("127.0.0." + std::to_string(n + 1));
            else if (verb == "fail") net_.failingMacs.insert(Mac(n));
            else if (verb == "wait") platform_.now += arg * kSecond;
            else FAIL() << "unknown step " << step;
        }
    }
};

TEST_P(WakeCycle, EndsInTheExpectedState) {
    const CycleCase& c = GetParam();
    net_.answering = {"127.0.0.1"};
    Open("127.1.2.255\nm0," + Mac(0) + ",127.0.0.1\nm1," + Mac(1) + ",127.0.0.2\nm2," + Mac(2) + ",127.0.0.3\n");
    Run(c.steps);
    EXPECT_EQ(Pictures(), c.pictures);
    EXPECT_EQ(form_->PendingWakes(), c.pendingWakes);
    EXPECT_EQ(form_->Timer1->isActive(), c.waking);
    EXPECT_EQ(form_->Rest->isEnabled(), !c.waking);
    EXPECT_EQ(form_->Go->isEnabled(), !c.waking);
    std::vector<std::string> expectedWakes;
    for (const auto& w : c.wakes) expectedWakes.push_back(Mac(std::stoi(w)));
    EXPECT_EQ(net_.wakes, expectedWakes);
    std::vector<std::string> expectedMessages;
    for (const auto& m : c.messages) expectedMessages.push_back("MP failed to " + Mac(std::stoi(m)));
    EXPECT_EQ(platform_.messages, expectedMessages);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(Text2(row).toStdString(), c.text2[row]) << "row " << row;
    // Status follows the picture: green means "Alive".
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(form_->Table().machines[row].status == "Alive", c.pictures[row] == ImageAwake) << "row " << row;
}

constexpr int A = ImageAwake, S = ImageAsleep, M = ImageMarked;

INSTANTIATE_TEST_SUITE_P(
    Steps, WakeCycle,
    testing::Values(
        CycleCase{"click on an asleep row marks it", {"click 1"}, {A, M, S}, 0, false, {}, {}},
        CycleCase{"two clicks mark and unmark", {"click 1", "click 1"}, {A, S, S}, 0, false, {}, {}},
        CycleCase{"click on an awake row changes nothing", {"click 0"}, {A, S, S}, 0, false, {}, {}},
        CycleCase{"rest marks every asleep row, twice is once", {"click 1", "rest", "rest"}, {A, M, M}, 0, false,
                  {}, {}},
        CycleCase{"wake sends the marked rows in list order", {"rest", "wake"}, {A, M, M}, 2, true, {"1", "2"}, {}},
        CycleCase{"clicks change nothing while machines are pending",
                  {"click 1", "wake", "click 1", "click 2", "click 0"}, {A, M, S}, 1, true, {"1"}, {}},
        CycleCase{"a silent machine shows the time since its packet",
                  {"click 1", "wake", "wait 15", "tick"}, {A, M, S}, 1, true, {"1"}, {}, {"", "00:00:15", ""}},
        CycleCase{"a machine answering at the first tick turns green with no elapsed text",
                  {"click 1", "wake", "up 1", "wait 5", "tick"}, {A, A, S}, 0, false, {"1"}, {}},
        CycleCase{"a machine answering at the third tick keeps the second tick's text",
                  {"click 1", "wake", "wait 5", "tick", "wait 5", "tick", "up 1", "wait 5", "tick"}, {A, A, S}, 0,
                  false, {"1"}, {}, {"", "00:00:10", ""}},
        CycleCase{"one of two answering leaves the window waking",
                  {"rest", "wake", "up 2", "wait 5", "tick"}, {A, M, A}, 1, true, {"1", "2"}, {},
                  {"", "00:00:05", ""}},
        CycleCase{"a failed send is told with the MAC as written and not counted",
                  {"rest", "fail 1", "wake"}, {A, M, M}, 1, true, {"1", "2"}, {"1"}},
        CycleCase{"a pass that sends nothing leaves the window ready", {"wake"}, {A, S, S}, 0, false, {}, {}},
        CycleCase{"a pass whose every send fails leaves the window ready", {"click 1", "fail 1", "wake"},
                  {A, M, S}, 0, false, {"1"}, {"1"}},
        CycleCase{"an unsent row that answers turns green without counting down",
                  {"rest", "fail 1", "wake", "up 1", "tick"}, {A, A, M}, 1, true, {"1", "2"}, {"1"},
                  {"", "", "00:00:00"}},
        CycleCase{"the cycle ends in the tick the last pending machine answers, later rows still handled",
                  {"rest", "fail 1", "wake", "up 1", "up 2", "tick"}, {A, A, A}, 0, false, {"1", "2"}, {"1"}},
        CycleCase{"the same after the count reaches zero on an earlier row",
                  {"rest", "fail 2", "wake", "up 1", "up 2", "tick"}, {A, A, A}, 0, false, {"1", "2"}, {"2"}},
        CycleCase{"a second cycle after the first has ended",
                  {"click 1", "wake", "up 1", "tick", "click 2", "wake", "wait 7", "tick"}, {A, A, M}, 1, true,
                  {"1", "2"}, {}, {"", "", "00:00:07"}}));

TEST_F(WindowTest, WakeStampsTheTimeAndAimsAtTheLoadedBroadcastAddress) {
    Open(ListOf(2));
    platform_.now = 46001.25;
    form_->RestClick();
    form_->GoClick();
    EXPECT_EQ(form_->Table().machines[0].wakeTime, 46001.25);
    EXPECT_EQ(form_->Table().machines[1].wakeTime, 46001.25);
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{127, 255, 255, 255}, {127, 255, 255, 255}}));
}

TEST_F(WindowTest, ClickOnAnAwakeRowLeavesNoRowSelected) {
    net_.answering = {"127.0.0.1"};
    TForm1& form = Open(ListOf(2));
    form.show();
    form.ListView1->setCurrentRow(0);
    form.ListView1ItemClick(form.ListView1->item(0));
    EXPECT_TRUE(form.ListView1->selectedItems().isEmpty());
    EXPECT_EQ(form.ListView1->currentRow(), -1);
}

TEST_F(WindowTest, TicksDoNotOverlapAndAClosedWindowDropsItsProbe) {
    Open(ListOf(2));
    form_->RestClick();
    form_->GoClick();
    form_->Timer1Timer();
    form_->Timer1Timer();  // the first poll is still under way
    EXPECT_EQ(net_.tickProbes.size(), 1u);
    EXPECT_TRUE(net_.Probing());
    form_.reset();
    net_.FinishProbes();  // must not touch the destroyed window
    SUCCEED();
}

// --- Elapsed text ---------------------------------------------------------------

TEST(ElapsedText, UsesTheLocaleTimeWithoutZoneAndDatesFromDayOne) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    const struct {
        const char* label;
        double days;
        const QLocale& locale;
        const char* text;
    } cases[] = {
        {"15 s, 24-hour", 15 * kSecond, german, "00:00:15"},
        {"15 s, 12-hour", 15 * kSecond, american, "12:00:15\u202fAM"},
        {"one day and 5 s", 1 + 5 * kSecond, german, "31.12.99 00:00:05"},
        {"two whole days: the date alone", 2.0, german, "01.01.00"},
        {"just under a day", 1 - kSecond, german, "23:59:59"},
        {"a clock set back", -10 * kSecond, german, "00:00:00"},
    };
    for (const auto& c : cases) {
        QString expected = QString::fromUtf8(c.text);
        QString got = ElapsedText(c.days, c.locale);
        // Qt's CLDR data puts a narrow no-break space before AM/PM in some versions.
        if (!got.contains(QChar(0x202f))) expected.replace(QChar(0x202f), u' ');
        EXPECT_EQ(got.toStdString(), expected.toStdString()) << c.label;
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

TEST_F(WindowTest, NetworkThatCannotStartIsToldOnceAndTheWindowStillLoads) {
    net_.startOk = false;
    TForm1& form = Open(ListOf(3));
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"winsock init failed"});
    EXPECT_EQ(form.ListView1->count(), 3);
}

TEST_F(WindowTest, FormOnePointsAtTheWindowWhileTheListLoads) {
    WriteList(ListOf(1));
    bool seen = false;
    net_.onProbeAllNow = [&] { seen = Form1 != nullptr; };
    form_ = std::make_unique<TForm1>(platform_, net_);
    EXPECT_TRUE(seen);
    EXPECT_EQ(Form1.data(), form_.get());
}

TEST_F(WindowTest, ExitStatuses) {
    // No list and the dialog cancelled: the read fails, status 1, no window.
    {
        QuittingPlatform platform;
        bool shown = false;
        QTimer::singleShot(0, [&] { shown = Form1 != nullptr; });
        EXPECT_EQ(RunRousefleet(platform, net_), 1);
        EXPECT_EQ(platform.messages,
                  (std::vector<std::string>{"machines.txt needed", "Could not open the filemachines.txt"}));
        QApplication::processEvents();  // the queued quit of the cancelled dialog
        EXPECT_FALSE(shown);
        EXPECT_TRUE(Form1.isNull());
    }
    // An error while the window is built: shown once, no window, status 1.
    {
        WriteList(ListOf(1));
        net_.onProbeAllNow = [] { throw std::runtime_error("out of sockets"); };
        EXPECT_EQ(RunRousefleet(platform_, net_), 1);
        EXPECT_EQ(platform_.exceptions, std::vector<std::string>{"out of sockets"});
        EXPECT_TRUE(Form1.isNull());
        net_.onProbeAllNow = nullptr;
    }
    // Closing the window while machines are pending: status 0, no prompt.
    {
        QuittingPlatform platform;
        platform.existing = {"machines.txt"};
        QTimer::singleShot(0, [&] {
            Form1->RestClick();
            Form1->GoClick();
            ASSERT_GT(Form1->PendingWakes(), 0);
            Form1->close();
        });
        EXPECT_EQ(RunRousefleet(platform, net_), 0);
        EXPECT_TRUE(platform.messages.empty());
    }
    // A malformed MAC asks the application to end after the pass: status 0.
    {
        QuittingPlatform platform;
        platform.existing = {"machines.txt"};
        WriteList(ListOf(2));
        net_.malformedMacs = {"00:00:00:00:00:00"};
        QTimer::singleShot(0, [&] {
            Form1->RestClick();
            Form1->GoClick();
        });
        EXPECT_EQ(RunRousefleet(platform, net_), 0);
        // The rest of the pass still ran before the program ended.
        EXPECT_EQ(net_.wakes.back(), "00:00:00:00:00:01");
    }
}

}  // namespace

int main(int argc, char** argv) { return RunOffscreenTests(argc, argv); }
