// A scriptable stand-in for the bridge library: records every call with its arguments and
// answers with scripted statuses, out-values and read data. Optional gauge hooks answer
// reads and writes by gauge command, so whole screens can run against it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/hidsmbus.h"

namespace fake {

struct Call {
  std::string name;
  std::vector<int64_t> args;  // scalar arguments in order (the handle is left out)
  std::vector<uint8_t> data;  // target-address bytes of a read request, bytes of a write
};

// One answer of HidSmbus_GetReadResponse.
struct ReadChunk {
  uint8_t s0 = HID_SMBUS_S0_COMPLETE;
  std::vector<uint8_t> bytes;
  std::optional<uint8_t> reportedCount;  // a count that differs from bytes.size()
};

// What a gauge hook answers to a read: the bytes, or not acknowledged.
struct GaugeReply {
  std::vector<uint8_t> bytes;
  bool ack = true;
};

struct SmbusConfig {
  uint32_t bitRate = 50000;
  uint8_t address = 0x02;
  HID_SMBUS_BOOL autoReadRespond = 0;
  uint16_t writeTimeout = 900;
  uint16_t readTimeout = 900;
  HID_SMBUS_BOOL sclLowTimeout = 0;
  uint16_t transferRetries = 10;
};

struct TransferStatus {
  uint8_t s0 = HID_SMBUS_S0_COMPLETE;
  uint8_t s1 = 0;
  uint16_t retries = 0;
  uint16_t bytesRead = 0;
};

struct Bridge {
  std::vector<Call> calls;

  // Statuses to return, per call name, in order; an empty queue answers 0. A call that
  // returns a non-zero status does nothing else.
  std::map<std::string, std::deque<HID_SMBUS_STATUS>> statuses;

  // Device counts answered in order; when empty, numDevices.
  std::deque<uint32_t> numDevicesQueue;
  uint32_t numDevices = 1;
  HID_SMBUS_DEVICE handle = reinterpret_cast<HID_SMBUS_DEVICE>(0x2112);

  SmbusConfig config;  // what GetSmbusConfig reports; SetSmbusConfig stores into it

  uint8_t partNumber = 0x0C;  // what GetPartNumber reports
  uint8_t deviceVersion = 2;

  std::deque<ReadChunk> readResponses;          // answers of GetReadResponse
  std::deque<TransferStatus> transferStatuses;  // answers of GetTransferStatusResponse
  TransferStatus lastTransfer;                  // answered when the queue is empty

  // Gauge hooks. onRead answers an address read request (command, length); its bytes are
  // queued as read responses of at most chunkSize bytes. onWrite sees every write request
  // and returns false for a write the gauge does not acknowledge.
  std::function<GaugeReply(uint8_t command, uint16_t length)> onRead;
  std::function<bool(const std::vector<uint8_t>& bytes)> onWrite;
  size_t chunkSize = 61;

  bool logSleeps = true;  // Sleep calls appear in calls as "Sleep" with the milliseconds

  // Helpers for assertions.
  std::vector<Call> CallsNamed(const std::string& name) const;
  size_t Count(const std::string& name) const;
  // Names of the calls in order, "Sleep" included.
  std::vector<std::string> Names() const;
  // The gauge commands of all address read requests, in order.
  std::vector<uint8_t> ReadCommands() const;
  // The bytes of every write request, in order.
  std::vector<std::vector<uint8_t>> Writes() const;
};

Bridge& Fake();
// A fresh bridge: no calls, no scripts, one device, default configuration.
void Reset();

// Queues a reply as read responses (split into chunkSize pieces).
void QueueReadData(const std::vector<uint8_t>& bytes);

}  // namespace fake
