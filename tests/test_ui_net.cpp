// The window with the real probe and wake packet, inside the private test
// network (see net_testnet.h): nothing here can reach a real network.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "QtTestSupport.h"
#include "app/Entry.h"
#include "net_labtest.h"
#include "ui/Unit1.h"

namespace fs = std::filesystem;

namespace {

class WindowOnTestNetwork : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;

        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("rousefleet-ui-net-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        std::ofstream(dir_ / "machines.txt")
            << testnet::kPeerBroadcast << "\n"
            << "peer,02:00:00:00:00:02," << testnet::kPeerAddress << "\n"
            << "silent,02:00:00:00:00:50," << testnet::kSilentAddress << "\n"
            << "no address,02:00:00:00:00:99,not-an-address\n";
        platform_.existing = {"machines.txt"};
    }
    void TearDown() override {
        if (!previous_.empty()) fs::current_path(previous_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path dir_, previous_;
    QuittingPlatform platform_;
    RealNetActions net_;
};

TEST_F(WindowOnTestNetwork, StartsWithEachMachineAsItsProbesFind) {
    TForm1 form(platform_, net_);
    const auto& machines = form.Table().machines;
    ASSERT_EQ(machines.size(), 3u);
    EXPECT_EQ(machines[0].status, "Alive");
    EXPECT_EQ(machines[1].status, "Idle");
    EXPECT_EQ(machines[2].status, "Idle");
    EXPECT_TRUE(platform_.messages.empty());
}

TEST_F(WindowOnTestNetwork, ClosingTheWindowDuringAPollEndsWithStatusZero) {
    bool polling = false;
    QTimer::singleShot(0, [&] {
        Form1->RestClick();
        Form1->GoClick();
        ASSERT_EQ(Form1->PendingWakes(), 2);
        Form1->Timer1Timer();  // the silent machine keeps this poll going for 500 ms
        QTimer::singleShot(100, [&] {
            polling = Form1 != nullptr;
            Form1->close();
        });
    });
    EXPECT_EQ(RunRousefleet(platform_, net_), 0);
    EXPECT_TRUE(polling);
    EXPECT_TRUE(Form1.isNull());
    EXPECT_TRUE(platform_.messages.empty());
    // What the poll had under way went with the window: nothing fires later.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 700) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) { return RunOffscreenTests(argc, argv); }
