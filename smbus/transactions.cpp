// The read and write transactions: one gauge transfer each over the bridge, every failure
// reported where it happens, and a result that says whether the transfer went through.
#include <algorithm>
#include <cstring>

#include "core/screen.h"
#include "core/session.h"
#include "core/status_report.h"
#include "smbus/link.h"

namespace {

// The bridge hands read data back in chunks of at most this many bytes.
constexpr int kChunkSize = 64;
// Only this much of readBuffer is cleared before a read; the bytes above keep the previous
// read's contents, which callers of block reads have always seen.
constexpr int kClearedPrefix = 64;

// The transfer under way, for the reports of its failures.
BridgeError TransferError(Transfer transfer, uint8_t command, const char* header, const char* call,
                          std::initializer_list<HID_SMBUS_STATUS> named) {
  BridgeError error;
  error.header = header;
  error.call = call;
  error.status = session.lastStatus;
  for (HID_SMBUS_STATUS s : named) {
    if (s == session.lastStatus) error.showName = true;
  }
  error.transfer = transfer;
  error.gaugeAddress = session.gaugeAddress;
  error.command = command;
  return error;
}

// The bridge reported the transfer itself as failed on the bus (status byte S0 = 3); detail
// is its S1 when a status answer gave it, else -1.
void ReportBusError(Transfer transfer, uint8_t command, int detail) {
  BridgeError error = TransferError(transfer, command, "", "", {});
  error.status = HID_SMBUS_SUCCESS;
  error.busError = true;
  error.detail = detail;
  ReportBridgeError(error);
}

// Asks the bridge for the transfer status once. Returns false (reported) on a library
// failure; s0 and s1 receive the status bytes of the answer.
bool FetchTransferStatus(Transfer transfer, uint8_t command, uint8_t& s0, uint8_t& s1) {
  uint16_t numRetries = 0;
  uint16_t bytesRead = 0;
  s0 = 0;
  s1 = 0;

  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  session.lastStatus = HidSmbus_TransferStatusRequest(session.deviceHandle);
  if (session.lastStatus != 0) {
    ReportBridgeError(TransferError(transfer, command, " Transfer Status Request error: 0x%02X\n",
                                    "HidSmbus_TransferStatusRequest",
                                    {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_DEVICE_IO_FAILED}));
    return false;
  }

  // Two colour changes in a row, of which only the second shows: both go out, as the
  // screens' byte streams (and the tests that hold them) have always carried them.
  SetColour(kPlain);
  SetColour(kCyan);
  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  session.lastStatus =
      HidSmbus_GetTransferStatusResponse(session.deviceHandle, &s0, &s1, &numRetries, &bytesRead);
  if (session.lastStatus != 0) {
    ReportBridgeError(TransferError(transfer, command,
                                    " Get Transfer Status Response error: 0x%02X\n",
                                    "HidSmbus_GetTransferStatusResponse",
                                    {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                                     HID_SMBUS_READ_TIMED_OUT, HID_SMBUS_READ_ERROR}));
    return false;
  }
  return true;
}

}  // namespace

bool SmbusRead(uint8_t targetAddressSize, int32_t readLength) {
  SetColour(kPlain);

  // The gauge sets the length of a block read; more than readBuffer holds is never asked.
  readLength = std::min<int32_t>(readLength, kTransferBufferSize);
  // The target address comes from readCommand; the bridge takes no more than it holds.
  targetAddressSize = std::min<uint8_t>(targetAddressSize, kTargetAddressMax);

  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  if (readLength < 1) {
    // A read of nothing cannot end by its count, and a negative count would wrap into a
    // long request: refuse it as the library refuses a length it cannot serve.
    session.lastStatus = HID_SMBUS_INVALID_REQUEST_LENGTH;
  } else {
    session.lastStatus = HidSmbus_AddressReadRequest(session.deviceHandle, session.gaugeAddress,
                                                     static_cast<uint16_t>(readLength),
                                                     targetAddressSize, session.readCommand);
  }
  const uint8_t command = session.readCommand[0];
  if (session.lastStatus != 0) {
    ReportBridgeError(
        TransferError(Transfer::Read, command, " HidSmbus_AddressReadRequest error: 0x%02X\n",
                      "HidSmbus_AddressReadRequest",
                      {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                       HID_SMBUS_INVALID_REQUEST_LENGTH, HID_SMBUS_DEVICE_IO_FAILED}));
    return false;
  }

  // A single status request and answer, not a wait: the read responses below carry the
  // outcome of the transfer. Its S1 says why, when they report it failed.
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  SetColour(kPlain);
  if (!FetchTransferStatus(Transfer::Read, command, s0, s1)) return false;
  const int detail = s0 == HID_SMBUS_S0_ERROR ? s1 : -1;

  if (session.forceReadResponse == 1) {
    session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
    session.lastStatus =
        HidSmbus_ForceReadResponse(session.deviceHandle, static_cast<uint16_t>(readLength));
    if (session.lastStatus != 0) {
      ReportBridgeError(
          TransferError(Transfer::Read, command, " Force Read Response error: 0x%02X\n",
                        "HidSmbus_ForceReadResponse",
                        {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_REQUEST_LENGTH,
                         HID_SMBUS_DEVICE_IO_FAILED}));
      return false;
    }
    SetColour(kYellow);
  }

  std::memset(session.readBuffer, 0, kClearedPrefix);

  int32_t total = 0;
  for (;;) {
    uint8_t chunk[kChunkSize] = {};
    uint8_t count = 0;
    s0 = 0;
    session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
    session.lastStatus =
        HidSmbus_GetReadResponse(session.deviceHandle, &s0, chunk, kChunkSize, &count);
    if (session.lastStatus != 0) {
      ReportBridgeError(TransferError(Transfer::Read, command, " Get Read Response error: 0x%02X\n",
                                      "HidSmbus_GetReadResponse",
                                      {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                                       HID_SMBUS_READ_TIMED_OUT, HID_SMBUS_READ_ERROR}));
      return false;
    }
    if (s0 == HID_SMBUS_S0_ERROR) {
      ReportBusError(Transfer::Read, command, detail);
      return false;
    }
    // The count is the bridge's word: never take more than the chunk holds, and drop what
    // goes beyond the bytes asked for.
    int32_t take = std::min<int32_t>({count, kChunkSize, readLength - total});
    std::memcpy(session.readBuffer + total, chunk, static_cast<size_t>(take));
    total += take;
    if (total == readLength) return true;
  }
}

bool SmbusWrite(uint8_t writeLength) {
  SetColour(kPlain);

  session.lastStatus = 0;  // cleared, then the call's own status (see lastStatus)
  if (writeLength > kTransferBufferSize) {
    // Only writeBuffer's bytes may go out; a longer write is refused, never cut, since a
    // shortened command could land on the gauge as a different one.
    session.lastStatus = HID_SMBUS_INVALID_REQUEST_LENGTH;
  } else {
    session.lastStatus = HidSmbus_WriteRequest(session.deviceHandle, session.gaugeAddress,
                                               session.writeBuffer, writeLength);
  }
  const uint8_t command = session.writeBuffer[0];
  if (session.lastStatus != 0) {
    ReportBridgeError(TransferError(
        Transfer::Write, command, " Write Request error: 0x%02X\n", "HidSmbus_WriteRequest",
        {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
         HID_SMBUS_INVALID_REQUEST_LENGTH, HID_SMBUS_DEVICE_IO_FAILED}));
    return false;
  }

  uint8_t s0 = 0;
  uint8_t s1 = 0;
  if (!FetchTransferStatus(Transfer::Write, command, s0, s1)) return false;

  if (s0 == HID_SMBUS_S0_ERROR) {
    // The bridge took the write but the gauge did not: a write the caller must not count.
    ReportBusError(Transfer::Write, command, s1);
    return false;
  }
  // Idle or busy is no proof that the gauge took the bytes; the bridge library answers with
  // a final state, so these mean the transfer is not known to be done.
  return s0 == HID_SMBUS_S0_COMPLETE;
}
