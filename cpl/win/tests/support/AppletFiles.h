// Where the panel's tests find the applet and its helpers, and how they start
// a second process.
#pragma once

#include <windows.h>

#include <string>

// The folder of the test program.
std::wstring TestFolder();
// The applet module, built one folder up from the tests.
std::wstring AppletPath();
// Runs the second-instance helper against the applet; its exit code, or -1.
int RunSecondInstance();
