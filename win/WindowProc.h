#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <exception>
#include <memory>
#include <type_traits>

// The object a window works for, kept in the window's user data: handed
// over in WM_NCCREATE by a window made for it, set by hand on a window
// taken over by subclassing.
inline void SetWindowOwner(HWND window, void* owner) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
}

// The window procedure of a window that works for an `Owner`. The owner
// says which messages it takes now (`bool Takes(UINT) const`), handles them
// (`LRESULT OnMessage(UINT, WPARAM, LPARAM)`), and answers for an error that
// escapes its handler (`LRESULT Failed(UINT, WPARAM, LPARAM, const char*
// what)`, `what` null when the error says nothing): an error must not
// unwind through the system's frames. Every other message, and every one
// while no owner is set, goes to DefWindowProcW. An owner that keeps its
// parts private befriends `WindowProcedure<Owner>`.
template <class Owner>
struct WindowProcedure {
    static LRESULT CALLBACK Run(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            SetWindowOwner(window, reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!owner || !owner->Takes(message)) return ::DefWindowProcW(window, message, wParam, lParam);
        try {
            return owner->OnMessage(message, wParam, lParam);
        } catch (const std::exception& error) {
            return owner->Failed(message, wParam, lParam, error.what());
        } catch (...) {
            return owner->Failed(message, wParam, lParam, nullptr);
        }
    }
};

// Destroys a window that works for an object, from that object's
// destructor. The back-pointer is cleared first: DestroyWindow still sends
// the window (and its children's notifications) WM_DESTROY, WM_NCDESTROY
// and more, and those must not reach an owner part way through its
// destruction. A window the user closed is gone already; both calls then
// just fail.
struct OwnedWindowDestroyer {
    void operator()(HWND window) const {
        SetWindowOwner(window, nullptr);
        ::DestroyWindow(window);
    }
};
using OwnedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, OwnedWindowDestroyer>;
