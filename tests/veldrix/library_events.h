#pragma once
// Test support: waiting for the library's arrivals and removals, and counting its drives.
#include <functional>

namespace kestrin::test {

// Dispatches the library's events until `done` holds or `timeoutMs` passed; returns done().
bool DispatchUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// The number of devices in the library's table (opens and closes each).
int PresentDevices();

}  // namespace kestrin::test
