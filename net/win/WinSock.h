#pragma once

#include <winsock2.h>

// One use of WinSock 2.2, from here to the end of the scope. WinSock counts
// its users, so uses may nest and overlap on any thread; while one is held
// for long (the program's network adapter holds one), every other is cheap.
class WinSockUse {
public:
    WinSockUse() {
        WSADATA data{};
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinSockUse() {
        if (started_) ::WSACleanup();
    }
    WinSockUse(const WinSockUse&) = delete;
    WinSockUse& operator=(const WinSockUse&) = delete;
    bool Started() const { return started_; }

private:
    bool started_ = false;
};
