/*
 * Fakes the HID SMBus bridge's C API for tests, recording calls instead of talking to hardware.
 * Each extern "C" entry point appends a Call (name, numeric arguments, data bytes) to one
 * file-static Bridge and returns the next status scripted for its name, or success. Tests reach
 * the Bridge through Fake() to script statuses, queues and the onRead/onWrite callbacks, then
 * inspect what was called through CallsNamed, Names, ReadCommands and Writes. A read request asks
 * onRead for a reply and queues it as chunked read responses, which GetReadResponse hands out one
 * per call. Read and write requests also set lastTransfer, which GetTransferStatusResponse reports
 * unless transferStatuses overrides it.
 */
#include "tests/fake/fake_hidsmbus.h"

#include <algorithm>

#include "platform/clock.h"

namespace fake {

namespace {

// The one shared instance that every entry point and helper reads and writes, with no locking.
Bridge bridge;

void LogSleep(uint32_t ms) {
  // Sleeps reported by clk become "Sleep" calls only while logSleeps is set.
  if (bridge.logSleeps) bridge.calls.push_back({"Sleep", {ms}, {}});
}

// Records the call and returns its scripted status.
HID_SMBUS_STATUS Record(const char* name, std::vector<int64_t> args,
                        std::vector<uint8_t> data = {}) {
  // The call is recorded before its status is chosen, so calls that fail still appear in calls.
  bridge.calls.push_back({name, std::move(args), std::move(data)});
  // Each name has its own queue, consumed front first and one per call; once it is empty or
  // absent, calls succeed. Example: queueing one error for "HidSmbus_Open" makes the first Open
  // fail and the second succeed.
  auto it = bridge.statuses.find(name);
  if (it == bridge.statuses.end() || it->second.empty()) return HID_SMBUS_SUCCESS;
  HID_SMBUS_STATUS status = it->second.front();
  it->second.pop_front();
  return status;
}

}  // namespace

Bridge& Fake() {
  return bridge;
}

void Reset() {
  // Replaces the whole Bridge, dropping recorded calls, queues, callbacks and config, then
  // installs the sleep observer again.
  bridge = Bridge{};
  clk::SetSleepObserver(LogSleep);
}

void QueueReadData(const std::vector<uint8_t>& bytes) {
  // A chunkSize of 0 is treated as 1. Example: 10 bytes with chunkSize 4 queue chunks of 4, 4 and
  // 2, each a complete response.
  size_t chunk = std::max<size_t>(1, bridge.chunkSize);
  if (bytes.empty()) {
    // An empty reply still queues one complete response with no data.
    bridge.readResponses.push_back({HID_SMBUS_S0_COMPLETE, {}, {}});
    return;
  }
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    size_t n = std::min(chunk, bytes.size() - at);
    bridge.readResponses.push_back(
        {HID_SMBUS_S0_COMPLETE,
         std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n),
         {}});
  }
}

std::vector<Call> Bridge::CallsNamed(const std::string& name) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.name == name) out.push_back(c);
  return out;
}

size_t Bridge::Count(const std::string& name) const {
  return CallsNamed(name).size();
}

std::vector<std::string> Bridge::Names() const {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.name);
  return out;
}

// Collects the first target-address byte of each read request, using 0 for a request sent without
// a target address.
std::vector<uint8_t> Bridge::ReadCommands() const {
  std::vector<uint8_t> out;
  for (const Call& c : CallsNamed("HidSmbus_AddressReadRequest"))
    out.push_back(c.data.empty() ? 0 : c.data[0]);
  return out;
}

std::vector<std::vector<uint8_t>> Bridge::Writes() const {
  std::vector<std::vector<uint8_t>> out;
  for (const Call& c : CallsNamed("HidSmbus_WriteRequest")) out.push_back(c.data);
  return out;
}

}  // namespace fake

using fake::bridge;

extern "C" {

HID_SMBUS_STATUS HidSmbus_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
  HID_SMBUS_STATUS status = fake::Record("HidSmbus_GetNumDevices", {vid, pid});
  // A queued count overrides numDevices for a single call. It is consumed even when the scripted
  // status fails, so the queue advances with every call.
  uint32_t count = bridge.numDevices;
  if (!bridge.numDevicesQueue.empty()) {
    count = bridge.numDevicesQueue.front();
    bridge.numDevicesQueue.pop_front();
  }
  if (status == HID_SMBUS_SUCCESS) *numDevices = count;
  return status;
}

HID_SMBUS_STATUS HidSmbus_Open(HID_SMBUS_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                               uint16_t pid) {
  HID_SMBUS_STATUS status = fake::Record("HidSmbus_Open", {deviceNum, vid, pid});
  // The out parameter is written only on success, as in the other getters here.
  if (status == HID_SMBUS_SUCCESS) *device = bridge.handle;
  return status;
}

HID_SMBUS_STATUS HidSmbus_Close(HID_SMBUS_DEVICE device) {
  // Records 1 when the closed handle is the one Open hands out, and 0 otherwise.
  return fake::Record("HidSmbus_Close", {device == bridge.handle ? 1 : 0});
}

HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE, uint32_t bitRate, uint8_t address,
                                         HID_SMBUS_BOOL autoReadRespond, uint16_t writeTimeout,
                                         uint16_t readTimeout, HID_SMBUS_BOOL sclLowTimeout,
                                         uint16_t transferRetries) {
  HID_SMBUS_STATUS status =
      fake::Record("HidSmbus_SetSmbusConfig", {bitRate, address, autoReadRespond, writeTimeout,
                                               readTimeout, sclLowTimeout, transferRetries});
  // Stored only on success, so GetSmbusConfig returns what was last set successfully.
  if (status == HID_SMBUS_SUCCESS)
    bridge.config = {bitRate,     address,       autoReadRespond, writeTimeout,
                     readTimeout, sclLowTimeout, transferRetries};
  return status;
}

HID_SMBUS_STATUS HidSmbus_GetSmbusConfig(HID_SMBUS_DEVICE, uint32_t* bitRate, uint8_t* address,
                                         HID_SMBUS_BOOL* autoReadRespond, uint16_t* writeTimeout,
                                         uint16_t* readTimeout, HID_SMBUS_BOOL* sclLowTimeout,
                                         uint16_t* transferRetries) {
  HID_SMBUS_STATUS status = fake::Record("HidSmbus_GetSmbusConfig", {});
  if (status == HID_SMBUS_SUCCESS) {
    *bitRate = bridge.config.bitRate;
    *address = bridge.config.address;
    *autoReadRespond = bridge.config.autoReadRespond;
    *writeTimeout = bridge.config.writeTimeout;
    *readTimeout = bridge.config.readTimeout;
    *sclLowTimeout = bridge.config.sclLowTimeout;
    *transferRetries = bridge.config.transferRetries;
  }
  return status;
}

HID_SMBUS_STATUS HidSmbus_SetGpioConfig(HID_SMBUS_DEVICE, uint8_t direction, uint8_t mode,
                                        uint8_t special, uint8_t clkDiv) {
  return fake::Record("HidSmbus_SetGpioConfig", {direction, mode, special, clkDiv});
}

HID_SMBUS_STATUS HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE, uint8_t slaveAddress,
                                             uint16_t numBytesToRead, uint8_t targetAddressSize,
                                             const uint8_t* targetAddress) {
  // Copies at most 16 target-address bytes, whatever size the caller passes.
  std::vector<uint8_t> target(targetAddress,
                              targetAddress + std::min<uint8_t>(targetAddressSize, 16));
  HID_SMBUS_STATUS status = fake::Record("HidSmbus_AddressReadRequest",
                                         {slaveAddress, numBytesToRead, targetAddressSize}, target);
  // Without onRead nothing is queued, so GetReadResponse times out unless the test queued
  // responses itself.
  if (status == HID_SMBUS_SUCCESS && bridge.onRead) {
    fake::GaugeReply reply = bridge.onRead(target.empty() ? 0 : target[0], numBytesToRead);
    if (reply.ack) {
      // Short replies are padded with zeros and long ones cut, so the queued data always match
      // numBytesToRead.
      reply.bytes.resize(numBytesToRead, 0);
      fake::QueueReadData(reply.bytes);
      // Sets a complete transfer status with detailed status 5, no retries and numBytesToRead
      // bytes read.
      bridge.lastTransfer = {HID_SMBUS_S0_COMPLETE, 5, 0, numBytesToRead};
    } else {
      // A reply without an ack queues one error response with no data, and the transfer status
      // becomes an error too.
      bridge.readResponses.push_back({HID_SMBUS_S0_ERROR, {}, {}});
      bridge.lastTransfer = {HID_SMBUS_S0_ERROR, 0, 0, 0};
    }
  }
  return status;
}

HID_SMBUS_STATUS HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE, uint16_t numBytesToRead) {
  return fake::Record("HidSmbus_ForceReadResponse", {numBytesToRead});
}

HID_SMBUS_STATUS HidSmbus_GetReadResponse(HID_SMBUS_DEVICE, uint8_t* status, uint8_t* buffer,
                                          uint8_t bufferSize, uint8_t* numBytesRead) {
  HID_SMBUS_STATUS result = fake::Record("HidSmbus_GetReadResponse", {bufferSize});
  if (result != HID_SMBUS_SUCCESS) return result;
  // An empty queue is reported through the return value, not through status.
  if (bridge.readResponses.empty()) return HID_SMBUS_READ_TIMED_OUT;
  fake::ReadChunk chunk = bridge.readResponses.front();
  bridge.readResponses.pop_front();
  // Bytes beyond bufferSize are dropped, not kept for the next call.
  size_t n = std::min<size_t>(chunk.bytes.size(), bufferSize);
  std::copy(chunk.bytes.begin(), chunk.bytes.begin() + n, buffer);
  *status = chunk.s0;
  *numBytesRead = chunk.reportedCount ? *chunk.reportedCount : static_cast<uint8_t>(n);
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS HidSmbus_WriteRequest(HID_SMBUS_DEVICE, uint8_t slaveAddress,
                                       const uint8_t* buffer, uint8_t numBytesToWrite) {
  std::vector<uint8_t> bytes(buffer, buffer + numBytesToWrite);
  HID_SMBUS_STATUS status =
      fake::Record("HidSmbus_WriteRequest", {slaveAddress, numBytesToWrite}, bytes);
  if (status == HID_SMBUS_SUCCESS) {
    // Without onWrite, every write is acknowledged.
    bool ack = bridge.onWrite ? bridge.onWrite(bytes) : true;
    bridge.lastTransfer = ack ? fake::TransferStatus{HID_SMBUS_S0_COMPLETE, 5, 0, 0}
                              : fake::TransferStatus{HID_SMBUS_S0_ERROR, 0, 0, 0};
  }
  return status;
}

HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE) {
  return fake::Record("HidSmbus_TransferStatusRequest", {});
}

HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE, uint8_t* status,
                                                    uint8_t* detailedStatus, uint16_t* numRetries,
                                                    uint16_t* bytesRead) {
  HID_SMBUS_STATUS result = fake::Record("HidSmbus_GetTransferStatusResponse", {});
  if (result != HID_SMBUS_SUCCESS) return result;
  // The override queue is consumed first; otherwise lastTransfer is repeated on every call,
  // because reading it does not clear it.
  fake::TransferStatus ts = bridge.lastTransfer;
  if (!bridge.transferStatuses.empty()) {
    ts = bridge.transferStatuses.front();
    bridge.transferStatuses.pop_front();
  }
  *status = ts.s0;
  *detailedStatus = ts.s1;
  *numRetries = ts.retries;
  *bytesRead = ts.bytesRead;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS HidSmbus_CancelTransfer(HID_SMBUS_DEVICE) {
  return fake::Record("HidSmbus_CancelTransfer", {});
}

HID_SMBUS_STATUS HidSmbus_GetPartNumber(HID_SMBUS_DEVICE, uint8_t* partNumber, uint8_t* version) {
  HID_SMBUS_STATUS status = fake::Record("HidSmbus_GetPartNumber", {});
  if (status == HID_SMBUS_SUCCESS) {
    *partNumber = bridge.partNumber;
    *version = bridge.deviceVersion;
  }
  return status;
}

HID_SMBUS_STATUS HidSmbus_GetOpenedString(HID_SMBUS_DEVICE, char* text, uint32_t size,
                                          uint8_t which) {
  HID_SMBUS_STATUS status = fake::Record("HidSmbus_GetOpenedString", {which});
  // Writes only an empty string, and only when the buffer has room for it.
  if (status == HID_SMBUS_SUCCESS && text != nullptr && size > 0) text[0] = '\0';
  return status;
}

}  // extern "C"
