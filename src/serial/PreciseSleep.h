#pragma once

#include <chrono>

// Sleeps in the kernel until a moment of the monotonic clock, with the calling thread's timer
// slack cut to the minimum so that a wake-up comes within microseconds, not the default 50 us:
// the driver paces characters with it. Any thread; it leaves that thread's timer slack minimal
// (from the first call on, even one that does not need to sleep).
void sleepUntil(std::chrono::steady_clock::time_point when);
