// A small bench for the bridge library: the simulated CP2112 with a register table behind it,
// seen through a tap that records what the library sends and can bend a few answers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/cp2112/cp2112_transport.h"
#include "platform/hidsmbus.h"
#include "sim/cp2112_sim.h"
#include "sim/sim_transport.h"

using Bytes = std::vector<uint8_t>;

// One SMBus device: reads of a command return its table entry (zeros past it). Like an SMBus
// gauge it keeps the last command written across a stop, so a plain read answers it.
class TableTarget : public SmbusTarget {
 public:
  bool Write(uint8_t address, const Bytes& bytes) override {
    if (address != this->address) return false;
    writes.push_back(bytes);
    if (!bytes.empty()) command = bytes[0];
    return true;
  }
  bool WriteRead(uint8_t address, const Bytes& target, size_t length, Bytes& out) override {
    if (address != this->address || target.empty()) return false;
    command = target[0];
    out = registers[target[0]];
    out.resize(length, 0);
    return true;
  }
  bool Read(uint8_t address, size_t length, Bytes& out) override {
    if (address != this->address) return false;
    out = command ? registers[*command] : Bytes{};
    out.resize(length, 0);
    return true;
  }

  uint8_t address = 0x16;
  std::optional<uint8_t> command;
  std::map<uint8_t, Bytes> registers;
  std::vector<Bytes> writes;
};

// Passes everything to the simulated bridge, keeping a copy of each report the host sends.
class TapTransport : public HidTransport {
 public:
  TapTransport(SimHidTransport& inner, SimCp2112& sim) : inner_(inner), sim_(sim) {}

  int CountDevices(uint16_t vid, uint16_t pid) override { return inner_.CountDevices(vid, pid); }
  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override {
    if (openResult) return *openResult;
    return inner_.Open(vid, pid, index);
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  bool SendFeatureReport(const uint8_t* data, size_t size) override {
    sent.emplace_back(data, data + size);
    return inner_.SendFeatureReport(data, size);
  }
  int GetFeatureReport(uint8_t* data, size_t size) override {
    const int n = inner_.GetFeatureReport(data, size);
    if (n >= 2 && data[0] == 0x05 && partNumber) data[1] = *partNumber;
    if (n >= 11 && data[0] == 0x06 && reportedTimeouts) {  // a chip that reports other time-outs
      data[7] = data[9] = static_cast<uint8_t>(*reportedTimeouts >> 8);
      data[8] = data[10] = static_cast<uint8_t>(*reportedTimeouts);
    }
    return n;
  }
  bool WriteReport(const uint8_t* data, size_t size) override {
    sent.emplace_back(data, data + size);
    clk::Wait(writeCostMs);  // a slow USB stack
    const bool request = size >= 1 && (data[0] == 0x10 || data[0] == 0x11 || data[0] == 0x14);
    if (request && loseRequests > 0) {  // lost on the way: the chip never sees it
      --loseRequests;
      return true;
    }
    if (request && !held.empty()) releaseHeld = true;
    // The chip answers "busy" to the next few status requests.
    if (size >= 2 && data[0] == 0x15 && busyPolls > 0 && !sim_.Gone()) {
      --busyPolls;
      Bytes busy(64, 0);
      busy[0] = 0x16;
      busy[1] = 0x01;
      busy[2] = 0x03;
      sim_.InjectInput(busy);
      return true;
    }
    return inner_.WriteReport(data, size);
  }
  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override {
    longestReadWaitMs = std::max(longestReadWaitMs, timeoutMs);
    if (releaseHeld && !held.empty()) {
      const Bytes late = held.front();
      held.erase(held.begin());
      ++released;
      const size_t n = std::min(size, late.size());
      std::copy_n(late.begin(), n, data);
      return static_cast<int>(n);
    }
    const int n = inner_.ReadReport(data, size, timeoutMs);
    if (n > 0 && data[0] == 0x16 && nextStatusAnswer) {
      const Bytes answer = *nextStatusAnswer;
      nextStatusAnswer.reset();
      const size_t m = std::min(size, answer.size());
      std::copy_n(answer.begin(), m, data);
      return static_cast<int>(m);
    }
    if (n > 0 && data[0] == 0x16 && holdStatusAnswers > 0) {
      --holdStatusAnswers;
      held.emplace_back(data, data + n);
      return ReadReport(data, size, timeoutMs);
    }
    return n;
  }

  // Reports sent with this ID, in order.
  std::vector<Bytes> SentWithId(uint8_t id) const {
    std::vector<Bytes> out;
    for (const Bytes& r : sent) {
      if (!r.empty() && r[0] == id) out.push_back(r);
    }
    return out;
  }

  std::vector<Bytes> sent;
  std::optional<HidOpenResult> openResult;
  std::optional<uint8_t> partNumber;
  std::optional<uint16_t> reportedTimeouts;  // write and read time-outs in the chip's answer
  int busyPolls = 0;
  uint32_t writeCostMs = 0;
  uint32_t longestReadWaitMs = 0;         // the longest time-out any input report was waited for
  int loseRequests = 0;                   // transfer requests that never reach the chip
  std::optional<Bytes> nextStatusAnswer;  // replaces the chip's next status answer
  // Status answers of the chip held back; they come in late, after the next transfer request.
  int holdStatusAnswers = 0;
  std::vector<Bytes> held;
  bool releaseHeld = false;
  int released = 0;

 private:
  SimHidTransport& inner_;
  SimCp2112& sim_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clk::UseVirtual(true);
    Cp2112UseTransport(&tap);
  }
  void TearDown() override {
    if (handle != nullptr) HidSmbus_Close(handle);
    Cp2112UseTransport(nullptr);
    clk::UseVirtual(false);
  }

  // Opens the bridge and sets the program's start-up configuration with the given style.
  void OpenAndConfigure(bool autoRead, uint16_t timeout = 900) {
    ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS);
    ASSERT_EQ(
        HidSmbus_SetSmbusConfig(handle, 50000, 0x02, autoRead ? 1 : 0, timeout, timeout, 0, 10),
        HID_SMBUS_SUCCESS);
  }

  struct ReadResult {
    HID_SMBUS_STATUS status = HID_SMBUS_SUCCESS;  // first failing call, or success
    uint8_t s0 = 0xEE;                            // the transfer status answer
    uint8_t s1 = 0xEE;
    uint8_t lastResponseStatus = 0xEE;  // status byte of the last read response
    Bytes bytes;
  };

  // The call sequence of the program's read transaction, in either read style.
  ReadResult ProgramRead(uint8_t command, uint16_t length, bool forced, uint8_t chunk = 64) {
    ReadResult r;
    const uint8_t target[1] = {command};
    if ((r.status = HidSmbus_AddressReadRequest(handle, 0x16, length, 1, target)) != 0) return r;
    if ((r.status = HidSmbus_TransferStatusRequest(handle)) != 0) return r;
    uint16_t retries = 0, bytesRead = 0;
    if ((r.status =
             HidSmbus_GetTransferStatusResponse(handle, &r.s0, &r.s1, &retries, &bytesRead)) != 0) {
      return r;
    }
    if (forced && (r.status = HidSmbus_ForceReadResponse(handle, length)) != 0) return r;
    for (int guard = 0; r.bytes.size() < length && guard < 600; ++guard) {
      uint8_t buffer[64] = {};
      uint8_t count = 0;
      r.status = HidSmbus_GetReadResponse(handle, &r.lastResponseStatus, buffer, chunk, &count);
      if (r.status != 0 || r.lastResponseStatus == HID_SMBUS_S0_ERROR) return r;
      EXPECT_GT(count, 0) << "success with no bytes and no failure status";
      EXPECT_LE(count, chunk);
      r.bytes.insert(r.bytes.end(), buffer, buffer + count);
    }
    return r;
  }

  // The program's write transaction; returns S0 of the status answer (or 0xEE on failure).
  uint8_t ProgramWrite(const Bytes& data, HID_SMBUS_STATUS* status = nullptr) {
    HID_SMBUS_STATUS st =
        HidSmbus_WriteRequest(handle, 0x16, data.data(), static_cast<uint8_t>(data.size()));
    if (st == 0) st = HidSmbus_TransferStatusRequest(handle);
    uint8_t s0 = 0xEE, s1 = 0;
    uint16_t retries = 0, bytesRead = 0;
    if (st == 0) st = HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead);
    if (status != nullptr) *status = st;
    return st == 0 ? s0 : 0xEE;
  }

  static Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
  }

  TableTarget target;
  SimCp2112 sim{&target};
  SimHidTransport simTransport{&sim};
  TapTransport tap{simTransport, sim};
  HID_SMBUS_DEVICE handle = nullptr;
};
