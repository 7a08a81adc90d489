/*
 * Keeps the program's clock in file-level state: real time as steady_clock milliseconds since
 * startup plus an offset, or a virtual counter that waits advance instead of sleeping. Sleep
 * flushes output, adds to the pause total and calls the observer before it advances the clock;
 * Wait only advances it. UseVirtual zeroes the virtual time and the pause total.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/console.h"

namespace {

bool virtualClock = false;
uint64_t virtualNowMs = 0;
int64_t realOffsetMs = 0;
uint64_t sleptMs = 0;
clk::SleepObserver sleepObserver = nullptr;

const std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();

void Advance(uint32_t ms) {
  if (virtualClock) {
    virtualNowMs += ms;
  } else if (ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               realStart)
      .count();
}

}  // namespace

void Sleep(uint32_t ms) {
  // What was printed before a pause must be on the screen during it, also where standard
  // output is fully buffered (a Windows console).
  std::fflush(con::Out());
  sleptMs += ms;
  if (sleepObserver != nullptr) sleepObserver(ms);
  Advance(ms);
}

namespace clk {

uint64_t NowMs() {
  if (virtualClock) return virtualNowMs;
  return static_cast<uint64_t>(RealMs() + realOffsetMs);
}

void Wait(uint32_t ms) {
  Advance(ms);
}

void UseVirtual(bool on) {
  virtualClock = on;
  virtualNowMs = 0;
  sleptMs = 0;
}

void SetNowMs(uint64_t ms) {
  if (virtualClock) {
    virtualNowMs = ms;
  } else {
    // Stores the difference so that NowMs gives ms at once and counts on from it: with RealMs at
    // 500 and ms 2000 the offset is 1500.
    realOffsetMs = static_cast<int64_t>(ms) - RealMs();
  }
}

bool IsVirtual() {
  return virtualClock;
}

uint64_t SleptMs() {
  return sleptMs;
}
void ResetSleptMs() {
  sleptMs = 0;
}

void SetSleepObserver(SleepObserver observer) {
  sleepObserver = observer;
}

uint64_t NowUs() {
  // The virtual clock has whole-millisecond steps, so 7 ms gives 7000 us.
  if (virtualClock) return virtualNowMs * 1000;
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - realStart)
                         .count();
  return static_cast<uint64_t>(us + realOffsetMs * 1000);
}

}  // namespace clk
