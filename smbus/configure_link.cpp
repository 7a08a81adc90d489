#include "core/screen.h"
#include "core/session.h"
#include "core/status_report.h"
#include "smbus/link.h"

void ConfigureLink() {
  SetColour(kPlain);

  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  session.lastStatus =
      HidSmbus_GetSmbusConfig(session.deviceHandle, &session.bitRate, &session.bridgeAddress,
                              &session.autoReadRespond, &session.writeTimeout, &session.readTimeout,
                              &session.sclLowTimeout, &session.transferRetries);
  if (session.lastStatus != 0) {
    // Without the bridge's current settings a set would overwrite them with guesses.
    ReportLibraryError(
        " HidSmbus_GetSmbusConfig error: 0x%02X\n", session.lastStatus,
        {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_DEVICE_IO_FAILED});
    return;
  }

  // Forced reads ask for the data explicitly, so the bridge must not push it unasked.
  session.autoReadRespond = session.forceReadResponse == 1 ? 0 : 1;

  ApplyLinkSettings();
}

void ConfigureReads(bool forced) {
  session.forceReadResponse = forced ? 1 : 0;
  ConfigureLink();
}

bool ApplyLinkSettings() {
  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  session.lastStatus = HidSmbus_SetSmbusConfig(
      session.deviceHandle, session.bitRate, session.bridgeAddress, session.autoReadRespond,
      session.writeTimeout, session.readTimeout, session.sclLowTimeout, session.transferRetries);
  if (session.lastStatus != 0) {
    ReportLibraryError(
        "  HidSmbus_SetSmbusConfig error: 0x%02X\n", session.lastStatus,
        {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_DEVICE_IO_FAILED});
    return false;
  }
  return true;
}
