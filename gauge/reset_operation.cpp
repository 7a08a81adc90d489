#include "gauge/reset_operation.h"

#include "core/gauge_codes.h"
#include "platform/clock.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

// The gauge restarts its firmware in this time; the next status block shows the result.
constexpr uint32_t kRestartMs = 2000;

}  // namespace

bool ResetGauge() {
  hold::Begin();
  bool written = WriteWord(kResetCommand, kResetWord);
  Sleep(kRestartMs);
  return written;
}
