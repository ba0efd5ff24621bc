// The Windows program from start to its loop (win/Entry): no list, a list
// loaded and probed before the window shows, an error while it is built.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WindowFixture.h"
#include "win/Entry.h"

namespace {

// --- Start-up ----------------------------------------------------------------------

class StartUpTest : public TempDirTest {
protected:
    // Blocks until the program's loop ends, so a test looks in through the callbacks: `built` is
    // handed the window, and `terminateRequested` ends the loop by returning true.
    int Run(const std::function<bool()>& terminateRequested, const std::function<void(MainWindow&)>& built) {
        return RunRousefleet(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, platform_, net_, clock_, terminateRequested,
                             built);
    }

    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
};

// Whether a window of this thread was asked to show itself, seen from a hook
// on the thread's sent messages.
class ShowWatch {
public:
    // With no module and this thread's id, the hook sees only messages sent to windows of the
    // constructing thread, so the watch must be made on the thread that runs the program, and
    // before it runs.
    ShowWatch() : hook_(::SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, ::GetCurrentThreadId())) {
        current_ = this;
    }
    ~ShowWatch() {
        ::UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    // A copy would unhook the same handle a second time and clear `current_` under the other
    // watch.
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;
    bool Hooked() const { return hook_ != nullptr; }

    // Null until the test sets it from `built`; no sent message matches before then, so an earlier
    // show goes unnoticed.
    HWND watched = nullptr;
    bool shown = false;

private:
    // Runs before the window's own procedure gets the message. WM_SHOWWINDOW comes for hiding too,
    // with a wParam of zero, which is why that is tested.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && current_ && sent->hwnd == current_->watched && sent->message == WM_SHOWWINDOW &&
            sent->wParam)
            current_->shown = true;
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    // A hook procedure is given no pointer of its own, so it finds the watch here; only one can be
    // in use at a time.
    static inline ShowWatch* current_ = nullptr;
    HHOOK hook_;
};

TEST_F(StartUpTest, NoListIsShownAndItsStatusReturnedBeforeAnyWindowShows) {
    ShowWatch watch;
    ASSERT_TRUE(watch.Hooked());
    // Returning true keeps a loop entered by mistake from hanging the test.
    const int status = Run([] { return true; }, [&](MainWindow& window) { watch.watched = window.Handle(); });
    EXPECT_EQ(status, 1);
    ASSERT_NE(watch.watched, nullptr) << "the window is built before the list is looked for";
    EXPECT_FALSE(watch.shown);
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"machines.txt needed", "Could not open the filemachines.txt"}));
}

TEST_F(StartUpTest, AListIsLoadedAndProbedBeforeTheWindowShows) {
    Write("machines.txt", "#bc\r\n10.1.2.255\r\nup,00:00:00:00:00:01,127.0.0.1\r\ndown,00:00:00:00:00:02,127.0.0.2\r\n");
    platform_.existing = {"machines.txt"};
    net_.answering = {"127.0.0.1"};
    MainWindow* seen = nullptr;
    // Starts as true so that the check below fails if `built` is never called.
    bool visibleWhenBuilt = true;
    ShowWatch watch;
    const int status = Run(
        [&] {
            // The loop asks after each message: the window is up by then.
            EXPECT_TRUE(seen && ::IsWindowVisible(seen->Handle()));
            EXPECT_EQ(seen->Cycle().State(0), RowState::Awake);
            EXPECT_EQ(seen->Cycle().State(1), RowState::Asleep);
            EXPECT_EQ(::GetFocus(), seen->List());
            return true;
        },
        [&](MainWindow& window) {
            seen = &window;
            watch.watched = window.Handle();
            visibleWhenBuilt = ::IsWindowVisible(window.Handle());
        });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(visibleWhenBuilt);
    EXPECT_TRUE(watch.shown);
    EXPECT_EQ(net_.probedAtStart, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_TRUE(platform_.messages.empty());
}

TEST_F(StartUpTest, AnErrorWhileTheWindowIsBuiltIsShownOnceAndGivesStatusOne) {
    // The throw comes from `built`, after the window exists but before the list is probed, hence
    // the empty `probedAtStart`.
    const int status = Run([] { return true; }, [](MainWindow&) { throw std::runtime_error("no room"); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(platform_.exceptions, (std::vector<std::string>{"no room"}));
    EXPECT_TRUE(platform_.messages.empty());
    EXPECT_TRUE(net_.probedAtStart.empty());
}

}  // namespace
