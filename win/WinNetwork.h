#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/Network.h"
#include "net/win/WinSock.h"

// WinSock and the ICMP helper for real. A window's probes run on a worker
// thread each; their answers come back through a message-only window of the
// adapter, so they are handed over on the thread that asked, from its
// message loop.
class WinNetwork : public Network {
public:
    // The two-probe rule over many hosts, blocking its thread.
    using BlockingProbe = std::function<std::vector<ProbeAnswer>(const std::vector<ProbeTarget>& targets)>;

    WinNetwork();
    // With another blocking probe (tests).
    explicit WinNetwork(BlockingProbe probe);
    // Waits for probes still running; their answers are dropped.
    ~WinNetwork() override;
    WinNetwork(const WinNetwork&) = delete;
    WinNetwork& operator=(const WinNetwork&) = delete;

    // Starts the program's use of WinSock, held until the adapter goes.
    bool Start() override;
    std::vector<ProbeAnswer> ProbeAllNow(const std::vector<ProbeTarget>& targets) override;
    // A probe that throws gives every target as unknown. Throws when the
    // worker or the message window cannot be made.
    void ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) override;
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override;

private:
    struct Job {
        ProbeDone done;
        std::vector<ProbeAnswer> answered;  // written by the worker before it posts
        std::jthread worker;
    };
    struct WindowDestroyer {
        void operator()(HWND window) const { ::DestroyWindow(window); }
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND Messages();
    void Deliver(std::uint64_t id);

    BlockingProbe probe_;
    std::optional<WinSockUse> winsock_;
    // Declared before the jobs: destroyed after every worker has ended, and
    // with it any answer still queued.
    std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer> messages_;
    std::map<std::uint64_t, Job> jobs_;
    std::uint64_t nextJob_ = 0;
};
