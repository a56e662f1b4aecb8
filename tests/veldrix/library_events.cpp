/*
 * Test helpers that wait on the library's event descriptor and count its devices.
 */
#include "tests/veldrix/library_events.h"

#include <poll.h>

#include <chrono>
#include <vector>

#include "veldrix/veldrix.h"

namespace kestrin::test {

bool DispatchUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // One dispatch before the first check lets already queued events count.
    VELDRIX_DispatchEvents();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{VELDRIX_GetEventDescriptor(), POLLIN, 0};
        // A 20 ms wait bounds how late the deadline is noticed.
        poll(&p, 1, 20);
        VELDRIX_DispatchEvents();
    }
    return true;
}

int PresentDevices() {
    std::vector<int32_t> opened;
    // Opens until -1 and then closes every one, leaving the table as found.
    for (int32_t n = VELDRIX_OpenDevice(); n != -1; n = VELDRIX_OpenDevice())
        opened.push_back(n);
    for (int32_t n : opened)
        VELDRIX_CloseDevice(n);
    return static_cast<int>(opened.size());
}

}  // namespace kestrin::test
