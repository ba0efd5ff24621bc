/*
 * Reads both counts afresh from the system at each call and keeps no state between them.
 */
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include "base/UniqueHandle.h"

// What this process holds: its handles and its threads.
inline DWORD HandleCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

inline int ThreadCount() {
    // A thread snapshot spans the whole system whatever process id is passed, hence the owner
    // check in the loop.
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.Valid()) return -1;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand, and the count would stay 0.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    return count;
}
