#include "flash/boot_rom_exit.h"

#include "core/gauge_codes.h"
#include "core/screen.h"
#include "core/session.h"
#include "flash/boot_rom_common.h"
#include "platform/clock.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"

namespace {

constexpr uint32_t kExitPauseMs = 2000;

}  // namespace

void ExitBootRom() {
  session.forceReadResponse = 1;
  ConfigureLink();

  PrintIn(15, "\n%s\n", Dashes(52));
  PrintIn(14, "    Exiting Boot-ROM and starting Program flash!\n");
  PrintIn(15, "%s\n", Dashes(52));

  // The send-byte form: the command code alone, no data word.
  session.writeBuffer[0] = CmdExitBootRom;
  session.writeLength = 1;
  hold::Begin();
  bool sent = SmbusWrite(session.writeLength);
  Sleep(kExitPauseMs);

  if (sent) {
    PrintIn(10, "            Exiting Boot-ROM - Done !!!\n");
  } else {
    PrintIn(12, "            Exiting Boot-ROM - FAILED !!!\n");
  }
  PrintIn(15, "%s\n", Dashes(52));
}
