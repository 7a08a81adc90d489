// The program's one clock. Sleep is the pause the screens make; the bridge library and the
// simulated bench wait on the same clock, so under a virtual clock nothing waits real time.
#pragma once

#include <cstdint>

// Pause for ms milliseconds: real time, or an advance of the virtual clock.
void Sleep(uint32_t ms);

namespace clk {

// Milliseconds on the clock (monotonic; starts at 0 for the virtual clock).
uint64_t NowMs();

// A wait of the platform layer (library time-outs, poll pauses, bench time). Unlike Sleep it
// is not counted as a pause of the program.
void Wait(uint32_t ms);

// Switches between the real clock (the default) and the virtual one. Switching resets the
// virtual time and the pause total.
void UseVirtual(bool on);
bool IsVirtual();

// Sets the clock to ms from now on: the virtual time, or an offset on the real clock. For a
// bench that takes its time from the process it answers.
void SetNowMs(uint64_t ms);

// Sum of the pauses asked for through Sleep since the last reset (both clocks count).
uint64_t SleptMs();
void ResetSleptMs();

// Called on every Sleep with its argument; tests use it to log pauses between library calls.
using SleepObserver = void (*)(uint32_t ms);
void SetSleepObserver(SleepObserver observer);

// The clock of NowMs in microseconds, for timestamps finer than a millisecond (the virtual
// clock moves in whole milliseconds).
uint64_t NowUs();

}  // namespace clk
