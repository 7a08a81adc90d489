#include "app/startup.h"

#include "app/menu.h"
#include "app/vidpid.h"
#include "core/screen.h"
#include "core/session.h"
#include "core/status_report.h"
#include "smbus/link.h"

namespace {

// The bridge's pins at start-up. GPIO.3 is an output, driven push-pull; GPIO.0 and GPIO.1
// toggle with the bus's transmit and receive (the activity lights of the usual CP2112
// boards); the other pins stay inputs, and GPIO.7 gives no clock, so its divider is unused.
constexpr uint8_t kGpioDirection = 0x08;         // bit n: GPIO.n is an output
constexpr uint8_t kGpioDriveMode = 0x08;         // bit n: GPIO.n is push-pull, not open-drain
constexpr uint8_t kGpioSpecialFunctions = 0x06;  // 0x02 GPIO.0 transmit, 0x04 GPIO.1 receive
constexpr uint8_t kGpioClockDivider = 0;

void ShowNotFoundScreen() {
  ClearScreen();
  PrintIn(kMagenta, "%s\n\n", Dashes(56));
  PrintIn(kRed, "     Устройство не подключено ИЛИ VID и PID другой !\n\n");
  PrintIn(kCyan, "       Заводские значения ");
  PrintIn(kMagenta, "VID = ");
  PrintIn(kPlain, "0x10C4 ");
  PrintIn(kMagenta, "PID = ");
  PrintIn(kPlain, "0xEA90\n\n");
  PrintIn(kGreen, "          Сейчас ");
  PrintIn(kYellow, "VID = ");
  PrintIn(kPlain, "0x%04X", session.vendorId);
  PrintIn(kYellow, "  PID = ");
  PrintIn(kPlain, "0x%04X\n\n", session.productId);
  SetColour(kCyan);
}

// Asked once and silently: a bridge that does not tell counts as one with repeated start.
void LearnBridgeVersion() {
  uint8_t partNumber = 0;
  uint8_t version = 0;
  if (HidSmbus_GetPartNumber(session.deviceHandle, &partNumber, &version) == HID_SMBUS_SUCCESS) {
    session.bridgeVersion = version;
  }
}

}  // namespace

bool SetUpOpenedBridge() {
  LearnBridgeVersion();
  if (!ApplyLinkSettings()) return false;

  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  session.lastStatus = HidSmbus_SetGpioConfig(session.deviceHandle, kGpioDirection, kGpioDriveMode,
                                              kGpioSpecialFunctions, kGpioClockDivider);
  if (session.lastStatus != 0) {
    ReportLibraryError("  Set Gpio Config error: 0x%02X\n", session.lastStatus,
                       {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_DEVICE_IO_FAILED});
    return false;
  }
  return true;
}

int DiscoverBridge() {
  for (;;) {
    session.deviceCount = 0;
    session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
    session.lastStatus =
        HidSmbus_GetNumDevices(&session.deviceCount, session.vendorId, session.productId);
    if (session.lastStatus != 0) {
      ReportLibraryError("  Get Num Devices error: 0x%02X\n", session.lastStatus,
                         {HID_SMBUS_INVALID_PARAMETER}, /*leaveRed=*/true);
      return session.lastStatus;
    }
    if (session.deviceCount != 0) return 0;
    ShowNotFoundScreen();
    // The entry took its line whole, newline included: skipping to the end of a line here
    // would drop the next pair, or the first menu key, that the user typed.
    if (!EnterVidPid()) return 1;
  }
}

int RunProgram() {
  con::SelectLocale();
  int code = DiscoverBridge();
  if (code != 0) return code;

  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  session.lastStatus = HidSmbus_Open(&session.deviceHandle, 0, session.vendorId, session.productId);
  if (session.lastStatus != 0) {
    const bool refused = session.lastStatus == HID_SMBUS_DEVICE_ACCESS_ERROR;
    ReportLibraryError(
        "  HidSmbus_Open error: 0x%02X\n", session.lastStatus,
        {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_DEVICE_NOT_FOUND, HID_SMBUS_INVALID_PARAMETER,
         HID_SMBUS_DEVICE_IO_FAILED, HID_SMBUS_DEVICE_ACCESS_ERROR, HID_SMBUS_DEVICE_NOT_SUPPORTED},
        /*leaveRed=*/refused);
    // The bridge was counted, so the user can do something about it: say what.
    if (refused) {
      PrintIn(kRed,
              "  The bridge is there but cannot be opened: check its permissions (udev rule) or "
              "close the program that holds it\n");
      SetColour(kPlain);
    }
    return session.lastStatus;
  }

  if (!SetUpOpenedBridge()) return session.lastStatus;

  ClearScreen();
  return RunMainMenu();
}
