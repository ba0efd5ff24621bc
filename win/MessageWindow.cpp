/*
 * Registers a window class and makes a window under HWND_MESSAGE, which is never shown; the result
 * of the registration is not looked at, so creation alone decides what is returned.
 */
#include "win/MessageWindow.h"

HWND MakeMessageWindow(const wchar_t* className, WNDPROC procedure, void* owner) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    ::RegisterClassExW(&windowClass);
    return ::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, owner);
}
