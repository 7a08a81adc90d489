#include "sim/cp2112_sim.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/clock.h"

namespace {

// The chip's report IDs. The bench keeps its own list, apart from platform/cp2112's on purpose:
// the bridge library and the bench are two readings of the chip's protocol that check each other.
enum SimReportId : uint8_t {
  kResetDevice = 0x01,             // feature
  kGpioConfig = 0x02,              // feature
  kGetGpioValues = 0x03,           // feature
  kSetGpioValues = 0x04,           // feature
  kVersionInformation = 0x05,      // feature
  kSmbusConfig = 0x06,             // feature
  kDataRead = 0x10,                // interrupt out
  kDataWriteRead = 0x11,           // interrupt out
  kDataReadForceSend = 0x12,       // interrupt out
  kDataReadResponse = 0x13,        // interrupt in
  kDataWrite = 0x14,               // interrupt out
  kTransferStatusRequest = 0x15,   // interrupt out
  kTransferStatusResponse = 0x16,  // interrupt in
  kCancelTransfer = 0x17,          // interrupt out
  kLockByte = 0x20,                // feature
  kUsbConfig = 0x21,               // feature
  kManufacturerString = 0x22,      // feature
  kProductString = 0x23,           // feature
  kSerialString = 0x24,            // feature
};

constexpr size_t kReportSize = 64;  // every input report, ID included
constexpr size_t kMaxChunk = 61;    // data bytes in one Data Read Response
constexpr uint8_t kPartNumber = 0x0C;
constexpr size_t kSmbusConfigSize = 14;  // the SMBus configuration report, ID included
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// One report per direction per 1 ms USB frame.
constexpr uint32_t kReportMs = 1;
// START, repeated START and STOP, counted as one bit time each whatever the frame.
constexpr uint64_t kConditionBits = 3;
// Version 1's write-read: START, STOP, START, STOP.
constexpr uint64_t kSplitConditionBits = 4;
// Without the timing model an address retry still takes this long, so the busy state shows.
constexpr uint64_t kRetryMs = 1;

// Wire time of a transfer of this many bytes (address bytes included) at this bit rate.
uint64_t WireUs(size_t bytes, uint32_t bitRate, uint64_t conditions = kConditionBits) {
  const uint64_t bits = 9 * static_cast<uint64_t>(bytes) + conditions;
  const uint64_t rate = std::max<uint32_t>(bitRate, 1);
  return (bits * 1000000 + rate - 1) / rate;
}

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

// A USB string descriptor as the string feature reports carry it: length, type 3, UTF-16LE.
std::vector<uint8_t> StringReport(uint8_t id, const char* text) {
  std::vector<uint8_t> r{id, 0, 0x03};
  for (const char* c = text; *c != '\0' && r.size() < 63; ++c) {
    r.push_back(static_cast<uint8_t>(*c));
    r.push_back(0);
  }
  r[1] = static_cast<uint8_t>(r.size() - 1);
  return r;
}

}  // namespace

SimCp2112::SimCp2112(SmbusTarget* target) : target_(target) {}

void SimCp2112::SetRequestHook(std::function<bool()> hook) {
  requestHook_ = std::move(hook);
}

void SimCp2112::InjectInput(const std::vector<uint8_t>& report) {
  Pending p;
  p.bytes.assign(report.begin(), report.begin() + std::min(report.size(), kReportSize));
  p.readyAtMs = clk::NowMs();
  inputs_.push_back(std::move(p));
}

void SimCp2112::UsbReport(bool interrupt) {
  Book(interrupt);
  if (timing_) clk::Wait(kReportMs);
}

void SimCp2112::Book(bool interrupt) {
  if (!interrupt || booking_ == Booking::None) {
    ++stats_.otherReports;
  } else if (booking_ == Booking::Read) {
    ++stats_.readReports;
  } else {
    ++stats_.writeReports;
  }
}

std::string SimCp2112::StatsLine() const {
  char line[320];
  std::snprintf(line, sizeof line,
                "reads=%" PRIu64 " writes=%" PRIu64 " read_reports=%" PRIu64
                " write_reports=%" PRIu64 " other_reports=%" PRIu64 " usb_ms=%" PRIu64
                " wire_us=%" PRIu64 " pause_ms=%" PRIu64 " clock_ms=%" PRIu64,
                stats_.reads, stats_.writes, stats_.readReports, stats_.writeReports,
                stats_.otherReports, stats_.Reports() * kReportMs, stats_.wireUs, clk::SleptMs(),
                clk::NowMs());
  return line;
}

// ---------------------------------------------------------------------------------------
// Feature reports.

bool SimCp2112::SetFeature(const uint8_t* data, size_t size) {
  if (recordHostReports_ && data != nullptr && size > 0)
    hostReports_.emplace_back(data, data + size);
  if (gone_ || data == nullptr || size == 0) return false;
  UsbReport(false);
  switch (data[0]) {
    case kResetDevice:  // defaults back, RAM GPIO settings lost, nothing in flight
      if (size < 2) return false;
      config_ = SmbusConfig{};
      gpio_ = GpioConfig{};
      transfer_ = Transfer{};
      inputs_.clear();
      return true;
    case kGpioConfig:  // direction, drive mode, special functions, clock divider
      if (size < 5) return false;
      gpio_ = GpioConfig{data[1], data[2], data[3], data[4]};
      return true;
    case kSetGpioValues:  // value, mask; only outputs change
      if (size < 3) return false;
      {
        const uint8_t mask = data[2] & gpio_.direction;
        gpioLatch_ = static_cast<uint8_t>((gpioLatch_ & ~mask) | (data[1] & mask));
      }
      return true;
    case kSmbusConfig: {  // big-endian fields
      if (size < kSmbusConfigSize) return false;
      config_.bitRate = Be32(data + 1);
      config_.address = data[5];
      config_.autoSend = data[6] != 0;
      // Out-of-range time-outs and retry counts are ignored by the chip.
      if (Be16(data + 7) <= 1000) config_.writeTimeout = Be16(data + 7);
      if (Be16(data + 9) <= 1000) config_.readTimeout = Be16(data + 9);
      config_.sclLowTimeout = data[11] != 0;
      if (Be16(data + 12) <= 1000) config_.retries = Be16(data + 12);
      if (habits_.unaskedAfterConfig) {
        // Seen on real chips right after configuration: a transfer status and an empty read
        // response that no request asked for.
        Pending status;
        status.bytes = StatusReport();
        status.readyAtMs = clk::NowMs();
        inputs_.push_back(std::move(status));
        QueueReadResponse(0x00, nullptr, 0, clk::NowMs());
      }
      return true;
    }
    case kLockByte:  // and the one-time-programmable fields: not modelled, taken and ignored
    case kUsbConfig:
    case kManufacturerString:
    case kProductString:
    case kSerialString:
      return size >= 2;
    default:
      return false;
  }
}

int SimCp2112::GetFeature(uint8_t* data, size_t size) {
  if (gone_ || data == nullptr || size == 0) return -1;
  UsbReport(false);
  std::vector<uint8_t> r;
  switch (data[0]) {
    case kGpioConfig:
      r = {kGpioConfig, gpio_.direction, gpio_.mode, gpio_.special, gpio_.clockDivider};
      break;
    case kGetGpioValues:
      r = {kGetGpioValues, gpioLatch_};
      break;
    case kVersionInformation:
      r = {kVersionInformation, kPartNumber, version_};
      break;
    case kSmbusConfig:
      r.assign(kSmbusConfigSize, 0);
      r[0] = kSmbusConfig;
      PutBe32(&r[1], config_.bitRate);
      r[5] = config_.address;
      r[6] = config_.autoSend ? 1 : 0;
      PutBe16(&r[7], config_.writeTimeout);
      PutBe16(&r[9], config_.readTimeout);
      r[11] = config_.sclLowTimeout ? 1 : 0;
      PutBe16(&r[12], config_.retries);
      break;
    case kLockByte:
      r = {kLockByte, 0xFF};
      break;
    case kUsbConfig:  // VID and PID little-endian here, unlike the SMBus reports
      r = {kUsbConfig, 0xC4, 0x10, 0x90, 0xEA, 0x32, 0x00, 0x01, 0x00, 0x00};
      break;
    case kManufacturerString:
      r = StringReport(kManufacturerString, "Silicon Laboratories");
      break;
    case kProductString:
      r = StringReport(kProductString, "CP2112 HID USB-to-SMBus Bridge");
      break;
    case kSerialString:
      r = StringReport(kSerialString, "0000SIM1");
      break;
    default:
      return -1;
  }
  const size_t n = std::min(size, r.size());
  std::memcpy(data, r.data(), n);
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------
// Interrupt reports.

bool SimCp2112::Output(const uint8_t* data, size_t size) {
  if (recordHostReports_ && data != nullptr && size > 0)
    hostReports_.emplace_back(data, data + size);
  if (gone_ || data == nullptr || size == 0) return false;
  // The report's frame passes before the chip acts on it; a request it takes books this
  // report to its own transaction.
  if (timing_) clk::Wait(kReportMs);
  if (loseNextOutput_) {  // lost on the way: the host cannot tell
    loseNextOutput_ = false;
    Book(true);
    return true;
  }
  const bool ok = TakeOutput(data, size);
  Book(true);
  return ok;
}

bool SimCp2112::TakeOutput(const uint8_t* data, size_t size) {
  Advance();
  const bool busy = transfer_.phase == Phase::Busy;
  // A request is taken only when it is well formed and nothing is in flight; the chip
  // ignores anything else without telling the host.
  std::optional<ChaosFault> fault;
  auto take = [&](bool read, bool rowWrite) {
    if (requestHook_ && !requestHook_()) {
      gone_ = true;
      return false;
    }
    if (chaos_ != nullptr) fault = chaos_->Draw(read, rowWrite);
    if (fault == ChaosFault::BridgeGone) {
      gone_ = true;
      return false;
    }
    return true;
  };
  switch (data[0]) {
    case kDataRead: {  // address, length (BE)
      if (size < 4 || busy) return true;
      const uint16_t length = Be16(data + 2);
      if (length < 1 || length > 512) return true;
      if (!take(true, false)) return false;
      StartTransfer(true, data[1], {}, length, false, fault);
      return true;
    }
    case kDataWriteRead: {  // address, length (BE), target size, target bytes
      if (size < 5 || busy) return true;
      const uint16_t length = Be16(data + 2);
      const uint8_t targetSize = data[4];
      if (length < 1 || length > 512 || targetSize < 1 || targetSize > 16) return true;
      if (size < 5u + targetSize) return true;
      if (!take(true, false)) return false;
      StartTransfer(true, data[1], std::vector<uint8_t>(data + 5, data + 5 + targetSize), length,
                    true, fault);
      return true;
    }
    case kDataWrite: {  // address, length, data
      if (size < 3 || busy) return true;
      const uint8_t length = data[2];
      if (length < 1 || length > kMaxChunk || size < 3u + length) return true;
      // A flash row write: a command, a count or address, and the 32 bytes of a row.
      if (!take(false, length >= 34)) return false;
      StartTransfer(false, data[1], std::vector<uint8_t>(data + 3, data + 3 + length), 0, false,
                    fault);
      return true;
    }
    case kDataReadForceSend:  // length (BE)
      if (size >= 3) {
        const uint16_t wanted = Be16(data + 1);
        if (wanted >= 1 && wanted <= 512) ForceSend(wanted);
      }
      return true;
    case kTransferStatusRequest:
      if (size >= 2 && data[1] == 0x01) QueueStatusResponse();
      return true;
    case kCancelTransfer:
      if (size >= 2 && data[1] == 0x01) transfer_ = Transfer{};
      return true;
    default:
      return true;
  }
}

int SimCp2112::Input(uint8_t* data, size_t size, uint32_t timeoutMs) {
  if (gone_ || data == nullptr || size == 0) return -1;
  const uint64_t deadline = clk::NowMs() + timeoutMs;
  for (;;) {
    Advance();
    const uint64_t now = clk::NowMs();
    // Reports go out in the order they are ready (a late one lets those behind it pass).
    auto next = std::min_element(
        inputs_.begin(), inputs_.end(),
        [](const Pending& a, const Pending& b) { return a.readyAtMs < b.readyAtMs; });
    if (next != inputs_.end() && next->readyAtMs <= now) {
      const Pending p = std::move(*next);
      inputs_.erase(next);
      const size_t n = std::min(size, p.bytes.size());
      std::memcpy(data, p.bytes.data(), n);
      UsbReport(true);
      return static_cast<int>(n);
    }
    // The next moment something can come in: a queued report or, with automatic read
    // responses, the end of the transfer in flight.
    uint64_t wake = next == inputs_.end() ? kNever : next->readyAtMs;
    if (transfer_.phase == Phase::Busy && config_.autoSend && transfer_.read) {
      wake = std::min(wake, transfer_.doneAtMs);
    }
    if (wake > deadline) {
      if (deadline > now) clk::Wait(static_cast<uint32_t>(deadline - now));
      return 0;
    }
    if (wake > now) clk::Wait(static_cast<uint32_t>(wake - now));
  }
}

// ---------------------------------------------------------------------------------------
// The SMBus engine.

void SimCp2112::StartTransfer(bool read, uint8_t address, const std::vector<uint8_t>& out,
                              size_t length, bool writeRead, std::optional<ChaosFault> fault) {
  ++transactions_;
  ++(read ? stats_.reads : stats_.writes);
  booking_ = read ? Booking::Read : Booking::Write;
  transfer_ = Transfer{};
  transfer_.phase = Phase::Busy;
  transfer_.read = read;
  transfer_.statusReadOut = false;
  const uint64_t now = clk::NowMs();
  const uint8_t slave = address & 0xFE;  // the chip sets the R/W bit itself

  switch (fault ? *fault : ChaosFault::AddressNack) {
    case ChaosFault::BusyUntilCancelled:  // nothing reaches the target
      transfer_.doneAtMs = kNever;
      return;
    case ChaosFault::StatusDelayed:
    case ChaosFault::StatusRepeated:
    case ChaosFault::StatusLost:
      transfer_.statusFault = fault;
      break;
    case ChaosFault::ReadDataLost:
    case ChaosFault::ReadDataShort:
    case ChaosFault::ReadDataFlipped:
      transfer_.dataFault = fault;
      break;
    case ChaosFault::OutputLost:
      loseNextOutput_ = true;
      break;
    default:
      break;
  }

  if (busHeld_) {
    // SCL held low: nothing reaches the target; the chip's own time-outs end the transfer.
    transfer_.endsWithError = true;
    transfer_.errorDetail = 0x01;  // time-out, bus not free
    uint16_t timeout = 0;
    if (config_.sclLowTimeout) {
      timeout = 25;
    } else if (read) {
      timeout =
          writeRead ? std::max(config_.readTimeout, config_.writeTimeout) : config_.readTimeout;
    } else {
      timeout = config_.writeTimeout;
    }
    transfer_.doneAtMs = timeout == 0 ? kNever : now + timeout;
    return;
  }

  // Version 1 puts a stop between the write and the read of a write-read: the target sees
  // the target bytes as a write of their own, then a plain read.
  const bool split = writeRead && version_ < 2;
  bool acked = false;
  std::vector<uint8_t> in;
  const bool busFault = fault == ChaosFault::AddressNack || fault == ChaosFault::ArbitrationLost ||
                        fault == ChaosFault::BusTimeout;
  if (fault == ChaosFault::RowWriteDropped) {
    acked = true;  // acknowledged byte by byte, and still not programmed
  } else if (fault == ChaosFault::RowWriteFlipped) {
    std::vector<uint8_t> flipped = out;
    flipped[flipped.size() - 32 + chaos_->Below(32)] ^=
        static_cast<uint8_t>(1u << chaos_->Below(8));
    acked = target_ != nullptr && target_->Write(slave, flipped);
  } else if (target_ != nullptr && !busFault) {
    if (!read) {
      acked = target_->Write(slave, out);
    } else if (split) {
      acked = target_->Write(slave, out) && target_->Read(slave, length, in);
    } else if (writeRead) {
      acked = target_->WriteRead(slave, out, length, in);
    } else {
      acked = target_->Read(slave, length, in);
    }
  }
  // On the wire: the address byte, what is written, and for a read the address byte again
  // (a write-read only) and the bytes clocked in. An unacknowledged address ends it there.
  size_t wireBytes = 1;
  if (!acked) {
    transfer_.endsWithError = true;
    transfer_.errorDetail = 0x00;  // time-out, address not acknowledged
    if (fault == ChaosFault::ArbitrationLost) transfer_.errorDetail = 0x02;
    if (fault == ChaosFault::BusTimeout) transfer_.errorDetail = 0x01;
  } else {
    wireBytes += out.size() + (writeRead ? 1 : 0);
    if (read) {
      in.resize(length, 0x00);  // the chip clocks exactly the length asked for
      transfer_.data = std::move(in);
      wireBytes += length;
    }
  }
  const uint64_t wireUs =
      WireUs(wireBytes, config_.bitRate, split && acked ? kSplitConditionBits : kConditionBits);
  stats_.wireUs += wireUs;
  // Without the timing model a transfer ends as it is taken; with it, when the last bit is
  // on the wire (the clock counts whole milliseconds).
  transfer_.doneAtMs = timing_ ? now + (wireUs + 999) / 1000 : now;
  if (!acked && transfer_.errorDetail == 0x00 && habits_.retryNack) RetryAddress(read, writeRead);
  Advance();
}

void SimCp2112::RetryAddress(bool read, bool writeRead) {
  // The chip tries the address again, busy, until the retry count is spent (0: no limit)
  // or the transfer's own time-out runs out (0: none), whichever comes first.
  const uint64_t addressUs = WireUs(1, config_.bitRate);
  transfer_.nacked = true;
  transfer_.startedAtMs = transfer_.doneAtMs;
  transfer_.attemptMs = timing_ ? std::max<uint64_t>(kRetryMs, (addressUs + 999) / 1000) : kRetryMs;
  uint16_t timeout = config_.writeTimeout;
  if (read) {
    timeout = writeRead ? std::max(config_.readTimeout, config_.writeTimeout) : config_.readTimeout;
  }
  uint64_t retries = config_.retries == 0 ? kNever : config_.retries;
  if (timeout != 0) retries = std::min<uint64_t>(retries, timeout / transfer_.attemptMs);
  if (retries == kNever) {
    transfer_.retries = std::numeric_limits<uint16_t>::max();
    transfer_.doneAtMs = kNever;
    return;
  }
  transfer_.retries = static_cast<uint16_t>(std::min<uint64_t>(retries, 0xFFFF));
  transfer_.doneAtMs += retries * transfer_.attemptMs;
  stats_.wireUs += retries * addressUs;
}

void SimCp2112::Advance() {
  if (transfer_.phase != Phase::Busy || clk::NowMs() < transfer_.doneAtMs) return;
  transfer_.phase = transfer_.endsWithError ? Phase::Error : Phase::Complete;
  if (config_.autoSend && transfer_.read) QueueAutoResponses();
}

void SimCp2112::QueueReadResponse(uint8_t status, const uint8_t* bytes, size_t length,
                                  uint64_t readyAt) {
  Pending p;
  p.bytes.assign(kReportSize, 0);
  p.bytes[0] = kDataReadResponse;
  p.bytes[1] = status;
  p.bytes[2] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(&p.bytes[3], bytes, length);
  p.readyAtMs = readyAt;
  inputs_.push_back(std::move(p));
}

void SimCp2112::QueueData(uint8_t status, const uint8_t* bytes, size_t length, uint64_t readyAt) {
  const std::optional<ChaosFault> fault = transfer_.dataFault;
  transfer_.dataFault.reset();
  if (fault == ChaosFault::ReadDataLost) return;
  if (fault == ChaosFault::ReadDataShort) {
    QueueReadResponse(status, bytes, chaos_->Below(static_cast<uint32_t>(length)), readyAt);
    return;
  }
  if (fault == ChaosFault::ReadDataFlipped) {
    uint8_t copy[kMaxChunk];
    std::memcpy(copy, bytes, length);
    const int flips = 1 + static_cast<int>(chaos_->Below(2));
    for (int i = 0; i < flips; ++i) {
      copy[chaos_->Below(static_cast<uint32_t>(length))] ^=
          static_cast<uint8_t>(1u << chaos_->Below(8));
    }
    QueueReadResponse(status, copy, length, readyAt);
    return;
  }
  QueueReadResponse(status, bytes, length, readyAt);
}

void SimCp2112::QueueAutoResponses() {
  const uint64_t at = transfer_.doneAtMs == kNever ? clk::NowMs() : transfer_.doneAtMs;
  if (transfer_.phase == Phase::Error) {
    QueueReadResponse(0x03, nullptr, 0, at);
    transfer_.errorDelivered = true;
    return;
  }
  while (transfer_.delivered < transfer_.data.size()) {
    const size_t n = std::min(kMaxChunk, transfer_.data.size() - transfer_.delivered);
    const bool last = transfer_.delivered + n == transfer_.data.size();
    QueueReadResponse(last ? 0x02 : 0x01, transfer_.data.data() + transfer_.delivered, n, at);
    transfer_.delivered += n;
  }
}

void SimCp2112::ForceSend(size_t wanted) {
  if (config_.autoSend) return;  // the chip ignores Force Send in automatic mode
  const uint64_t now = clk::NowMs();
  // A failed read leaves nothing, and data is taken at the end of a transfer here, so a busy
  // one has nothing yet either: the chip answers neither.
  if (transfer_.phase == Phase::Error && transfer_.read && !transfer_.errorDelivered) {
    if (habits_.silentEmptyForce) return;
    QueueReadResponse(0x03, nullptr, 0, now);
    transfer_.errorDelivered = true;
    return;
  }
  if (transfer_.phase == Phase::Busy) {
    if (!habits_.silentEmptyForce) QueueReadResponse(0x01, nullptr, 0, now);
    return;
  }
  if (transfer_.phase != Phase::Complete) return;
  size_t left = std::min(wanted, transfer_.data.size() - transfer_.delivered);
  const uint8_t status = transfer_.statusReadOut ? 0x00 : 0x02;
  while (left > 0) {
    const size_t n = std::min(kMaxChunk, left);
    QueueData(status, transfer_.data.data() + transfer_.delivered, n, now);
    transfer_.delivered += n;
    left -= n;
  }
}

std::vector<uint8_t> SimCp2112::StatusReport() const {
  std::vector<uint8_t> r(kReportSize, 0);
  r[0] = kTransferStatusResponse;
  switch (transfer_.phase) {
    case Phase::Idle:
      break;
    case Phase::Busy:
      r[1] = 0x01;
      if (transfer_.nacked) {
        r[2] = 0x01;  // address not acknowledged, retrying
        const uint64_t tried = (clk::NowMs() - transfer_.startedAtMs) / transfer_.attemptMs;
        PutBe16(&r[3], static_cast<uint16_t>(std::min<uint64_t>(tried, transfer_.retries)));
      } else {
        r[2] = busHeld_ ? 0x01 : (transfer_.read ? 0x02 : 0x03);
      }
      break;
    case Phase::Complete:
    case Phase::Error:
      // Once read out, a final state is repeated, or (habit off) the chip reverts to idle.
      if (transfer_.statusReadOut && !habits_.repeatFinalState) break;
      r[1] = transfer_.phase == Phase::Complete ? 0x02 : 0x03;
      r[2] = transfer_.phase == Phase::Complete ? 0x05 : transfer_.errorDetail;
      PutBe16(&r[3], transfer_.retries);
      PutBe16(&r[5], static_cast<uint16_t>(transfer_.data.size()));
      break;
  }
  return r;
}

void SimCp2112::QueueStatusResponse() {
  Pending p;
  p.bytes = StatusReport();
  p.readyAtMs = clk::NowMs();
  if (transfer_.phase == Phase::Complete || transfer_.phase == Phase::Error) {
    transfer_.statusReadOut = true;
  }
  const std::optional<ChaosFault> fault = transfer_.statusFault;
  transfer_.statusFault.reset();
  if (fault == ChaosFault::StatusLost) return;
  if (fault == ChaosFault::StatusDelayed) p.readyAtMs += 50 + chaos_->Below(3951);
  if (fault == ChaosFault::StatusRepeated) inputs_.push_back(p);
  inputs_.push_back(std::move(p));
}
