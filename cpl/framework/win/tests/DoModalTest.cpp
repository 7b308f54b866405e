#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include "DisplayFixture.h"
TEST(Timing, Destroy)
{
    for (DWORD style : {DWORD(WS_POPUP | WS_VISIBLE), DWORD(WS_OVERLAPPEDWINDOW | WS_VISIBLE), DWORD(WS_POPUP)}) {
        HWND w = CreateWindowExW(0, L"Static", L"x", style, 50, 50, 100, 100, nullptr, nullptr, nullptr, nullptr);
        Pump();
        DWORD t0 = GetTickCount();
        DestroyWindow(w);
        printf("TIMING destroy style %lx: %lu\n", style, GetTickCount() - t0);
    }
    HWND w = CreateWindowExW(0, L"Static", L"x", WS_POPUP | WS_VISIBLE, 50, 50, 100, 100, nullptr, nullptr, nullptr, nullptr);
    Pump();
    DWORD t0 = GetTickCount();
    ShowWindow(w, SW_HIDE);
    printf("TIMING hide: %lu\n", GetTickCount() - t0);
    t0 = GetTickCount();
    DestroyWindow(w);
    printf("TIMING destroy hidden: %lu\n", GetTickCount() - t0);
}
