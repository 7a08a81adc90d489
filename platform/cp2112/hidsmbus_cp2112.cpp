// The HidSmbus_* calls over a CP2112's HID reports.
//
// How it works, in short:
// - Input reports are demultiplexed by report ID: transfer status answers go to a small queue,
//   read data to a byte queue, so a report that comes early is kept for the call that wants it.
// - The chip has no transfer ID: its answers are matched to our requests by count. At most
//   one status request is outstanding for the transfer in flight, and a status or data report
//   that nobody asked for (the chip sends some around configuration) is dropped. A final
//   state that cannot belong to the transfer (a write that read bytes, a read that read more
//   than it asked for) is not its answer either: it is dropped and the transfer's own answer
//   is still awaited.
// - A status request left unanswered in its time is given up and asked again; the library
//   then knows it is out of step with the chip, and before the next transfer it gets back in
//   step: it cancels a transfer that may still run and drops input reports until the line has
//   been quiet for a few milliseconds. So a lost or late answer costs at most its own
//   transfer: no later transfer loses its first answer to an old count, and no late answer
//   of one transfer is kept waiting to complete the next.
// - Idle in answer to a status request means the chip has no transfer: ours is over, failed.
// - The chip's own automatic read responses stay off (they return wrong bytes on older
//   silicon). When the program asks for them, read data is fetched with forced reads all the
//   same, and HidSmbus_GetSmbusConfig reports back the setting the program made.
// - A forced read with no data buffered is ignored by the chip, so none is sent before the
//   transfer reached its final state, nor for more bytes than the transfer produced.
// - A transfer status is handed out only in a final state; a transfer still busy at its
//   time-out is cancelled.
// - Data Write Read is used on every device version, as the Linux driver does for SMBus
//   reads; version 1 puts a stop between its write and its read, which the program learns
//   through HidSmbus_GetPartNumber.
// - The bridge is not flooded with status requests: the first one waits until the transfer's
//   bits can have crossed the bus at the configured bit rate, and a transfer still busy after
//   that is asked again once per millisecond.
// - Any failure of the transport marks the device gone: that call and every later one on the
//   handle fail with HID_SMBUS_DEVICE_IO_FAILED.
// - Every report to and from an open bridge can be written to a trace file (trace_transport.h).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/cp2112/cp2112_reports.h"
#include "platform/cp2112/cp2112_transport.h"
#include "platform/cp2112/trace_transport.h"
#include "platform/hidsmbus.h"

namespace {

using cp2112::Report;

// Grace on top of the chip's own time-out for the USB round trips around a transfer.
constexpr uint32_t kUsbGraceMs = 100;
// Used where the chip is set to wait forever (a time-out of 0).
constexpr uint32_t kNoTimeoutCapMs = 1000;
// Silence after which a status request is given up and sent again (its answer may be lost).
constexpr uint32_t kStatusResendMs = 50;
// Getting back in step: the line counts as quiet after this long without an input report,
// and the whole drain ends after kMaxResyncMs however much a device keeps sending.
constexpr uint32_t kQuietMs = 5;
constexpr uint32_t kMaxResyncMs = 200;
// Bound on stale reports dropped before a request, so a flooding device cannot hold us.
constexpr int kMaxDrain = 256;
// After a configuration the chip may send a status and an empty read response unasked; they
// are let in and dropped during this window, before any request could be answered by them.
constexpr uint32_t kSettleMs = 3;
constexpr size_t kMaxStatusQueue = 8;
// Read data kept for the caller: a whole read (512) plus one chunk.
constexpr size_t kDataCapacity = 512 + cp2112::kMaxReadChunk;
// The chip's bit rate until the host sets one.
constexpr uint32_t kDefaultBitRate = 100000;

struct Device {
  bool open = false;
  bool gone = false;
  HidTransport* transport = nullptr;

  uint8_t partNumber = 0;
  uint8_t version = 0;  // device version from Get Version Information

  // The settings as the program made them (auto-read-respond as it asked, not as sent).
  bool hostAutoRead = false;
  uint16_t writeTimeout = 0;
  uint16_t readTimeout = 0;
  uint32_t bitRate = kDefaultBitRate;

  // The transfer in flight, from its request to a final status.
  bool transferActive = false;
  bool transferIsRead = false;
  bool transferWriteRead = false;
  uint64_t wireDoneAtMs = 0;  // when the transfer's last bit can be on the bus at the earliest
  bool finalKnown = false;    // the last transfer's final state, once it has one
  cp2112::TransferStatus lastFinal;

  // Status requests of the transfer in flight whose answers are still due (at most one but
  // for the request that clears a cancelled transfer).
  uint32_t outstanding = 0;
  uint64_t lastAskedMs = 0;
  // A request was given up, a transfer cancelled, read data not delivered or an answer that
  // could not be ours dropped: reports of an earlier exchange may still come.
  bool outOfStep = false;

  // Read data of the current read.
  uint32_t readRequested = 0;  // bytes the read request asked for
  uint32_t readRemaining = 0;  // bytes of the read request not yet received
  uint32_t chipHolds = 0;      // bytes the chip produced and still holds (after a final state)
  uint32_t forceWanted = 0;    // bytes still to be fetched with forced reads
  bool forceInFlight = false;  // a Force Send is waiting for its response
  bool readFailed = false;     // the bridge reported the read as failed
  uint64_t askAgainAtMs = 0;   // pause after an empty response before asking again
  uint8_t dataStatus = 0;      // status byte of the newest data response
  uint8_t data[kDataCapacity] = {};
  size_t dataCount = 0;

  std::deque<cp2112::TransferStatus> statuses;
};

Device device;
HidTransport* transportOverride = nullptr;

HidTransport& ChosenTransport() {
  return transportOverride != nullptr ? *transportOverride : PlatformHidTransport();
}

// An open bridge is reached through the trace, which writes nothing unless BRENNOLT_TRACE
// names a file.
cp2112::TraceTransport trace;

HidTransport& Traced(HidTransport& inner) {
  trace.Wrap(&inner);
  return trace;
}

// A call of the program, with its status, as a comment in the trace (when there is one).
void Note(HID_SMBUS_STATUS status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Note(HID_SMBUS_STATUS status, const char* format, ...) {
  if (!trace.Tracing()) return;
  char call[320];
  va_list args;
  va_start(args, format);
  std::vsnprintf(call, sizeof call, format, args);
  va_end(args);
  // The status goes before what the call handed back: "Get...() = 0x00 -> S0 0x02, ...".
  std::string text = call;
  const size_t out = text.find(" -> ");
  char st[16];
  std::snprintf(st, sizeof st, " = 0x%02x", static_cast<unsigned>(status));
  text.insert(out == std::string::npos ? text.size() : out, st);
  trace.Call(text);
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  if (bytes == nullptr) return "none";
  char byte[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += byte;
  }
  return text;
}

bool Valid(HID_SMBUS_DEVICE handle) {
  return handle == &device && device.open;
}

// The one place where a failing transport becomes a status.
HID_SMBUS_STATUS Gone() {
  device.gone = true;
  return HID_SMBUS_DEVICE_IO_FAILED;
}

// Handle checks shared by every call on an open device: a bad handle, then a vanished one.
HID_SMBUS_STATUS CheckHandle(HID_SMBUS_DEVICE handle) {
  if (!Valid(handle)) return HID_SMBUS_INVALID_DEVICE_OBJECT;
  if (device.gone) return HID_SMBUS_DEVICE_IO_FAILED;
  return HID_SMBUS_SUCCESS;
}

bool Send(const Report& r) {
  return device.transport->WriteReport(r.bytes, r.size);
}

bool ValidSlave(uint8_t slave) {
  return slave >= HID_SMBUS_MIN_ADDRESS && slave <= HID_SMBUS_MAX_ADDRESS && (slave & 1) == 0;
}

// How long the chip may take under a time-out setting. The setting comes from the chip's own
// report as well as from the program; the chip ignores values above its limit, so they do not
// stretch a wait either.
uint32_t Budget(uint16_t timeout) {
  return timeout == 0 || timeout > HID_SMBUS_MAX_TIMEOUT ? kNoTimeoutCapMs : timeout;
}

uint32_t TransferBudgetMs() {
  if (!device.transferIsRead) return Budget(device.writeTimeout) + kUsbGraceMs;
  if (device.transferWriteRead) {
    return Budget(device.writeTimeout) + Budget(device.readTimeout) + kUsbGraceMs;
  }
  return Budget(device.readTimeout) + kUsbGraceMs;
}

// Milliseconds from now to deadline, 0 once it has passed. A report sent just before the
// deadline can take it past; a difference taken blindly would then wrap to weeks.
uint32_t MsUntil(uint64_t deadline) {
  const uint64_t now = clk::NowMs();
  return now >= deadline ? 0
                         : static_cast<uint32_t>(std::min<uint64_t>(deadline - now, UINT32_MAX));
}

// Ideal SMBus time of a transfer: 9 clocks per byte (address bytes included) and one each for
// START, repeated START and STOP, rounded up to the clock's whole milliseconds.
uint64_t WireMs(uint32_t bytesOnWire) {
  const uint64_t bits = 9 * uint64_t{bytesOnWire} + 3;
  const uint64_t rate = std::max<uint32_t>(device.bitRate, 1);
  return (bits * 1000 + rate - 1) / rate;
}

// Notes when the request just sent can be finished on the bus.
void StartWireClock(uint32_t bytesOnWire) {
  device.wireDoneAtMs = clk::NowMs() + WireMs(bytesOnWire);
}

// Before a status request: waits out the rest of the transfer's wire time, since the chip
// could only answer "busy" until then (at most the transfer's own time budget).
void WaitForWire() {
  if (!device.transferActive) return;
  const uint64_t now = clk::NowMs();
  if (now >= device.wireDoneAtMs) return;
  const uint64_t wait = std::min<uint64_t>(device.wireDoneAtMs - now, TransferBudgetMs());
  clk::Wait(static_cast<uint32_t>(wait));
}

// A final state the transfer in flight cannot have: the answer of another one, come late.
bool CannotBelong(const cp2112::TransferStatus& s) {
  const bool final = s.s0 == HID_SMBUS_S0_COMPLETE || s.s0 == HID_SMBUS_S0_ERROR;
  if (!final) return false;
  if (!device.transferIsRead) return s.bytesRead > 0;
  // The chip reads exactly the length asked for: a read that completed read something.
  return s.bytesRead > device.readRequested || (s.s0 == HID_SMBUS_S0_COMPLETE && s.bytesRead == 0);
}

void TakeStatus(const cp2112::TransferStatus& status) {
  if (device.outstanding == 0) return;  // nobody asked, or asked and gave up
  if (device.transferActive && CannotBelong(status)) {
    device.outOfStep = true;  // its own answer is still to come
    return;
  }
  --device.outstanding;
  if (!device.transferActive) return;  // the answer that clears a cancelled transfer
  if (device.statuses.size() == kMaxStatusQueue) device.statuses.pop_front();
  device.statuses.push_back(status);
}

void TakeReadChunk(const cp2112::ReadChunk& chunk) {
  // Data belongs to the read in flight; anything else (an empty response after
  // configuration, a duplicate) was not asked for.
  const bool readOpen = device.readRemaining > 0;
  if (!readOpen && !device.forceInFlight) return;
  if (chunk.length == 0) {
    if (chunk.status == HID_SMBUS_S0_ERROR && readOpen) {
      device.forceInFlight = false;
      device.readFailed = true;
    } else if (device.forceInFlight) {
      // Nothing buffered yet: ask again, but not at once.
      device.forceInFlight = false;
      device.askAgainAtMs = clk::NowMs() + 1;
    }
    return;
  }
  device.forceInFlight = false;
  if (!readOpen) return;
  const size_t room = kDataCapacity - device.dataCount;
  // What the read still owes and no more: a longer answer's tail is not ours.
  const size_t n = std::min({chunk.length, room, size_t{device.readRemaining}});
  std::memcpy(device.data + device.dataCount, chunk.data, n);
  device.dataCount += n;
  device.dataStatus = chunk.status;
  device.readRemaining -= std::min<uint32_t>(device.readRemaining, static_cast<uint32_t>(n));
  device.forceWanted -= std::min<uint32_t>(device.forceWanted, static_cast<uint32_t>(n));
  device.chipHolds -= std::min<uint32_t>(device.chipHolds, static_cast<uint32_t>(n));
  if (chunk.status == HID_SMBUS_S0_ERROR) device.readFailed = true;
}

// Reads one input report (waiting up to timeoutMs) and files it by report ID. Returns false
// when the transport failed; reports of unknown or malformed shape are dropped.
bool Pump(uint32_t timeoutMs, bool* got = nullptr) {
  uint8_t buf[cp2112::kReportSize];
  const int n = device.transport->ReadReport(buf, sizeof buf, timeoutMs);
  if (n < 0) return false;
  if (got != nullptr) *got = n > 0;
  if (n == 0) return true;
  const size_t size = std::min(static_cast<size_t>(n), sizeof buf);
  cp2112::TransferStatus status;
  cp2112::ReadChunk chunk;
  if (cp2112::ParseStatusResponse(buf, size, status)) {
    TakeStatus(status);
  } else if (cp2112::ParseReadResponse(buf, size, chunk)) {
    TakeReadChunk(chunk);
  }
  return true;
}

void ForgetReadState() {
  device.readRemaining = 0;
  device.chipHolds = 0;
  device.forceWanted = 0;
  device.forceInFlight = false;
  device.readFailed = false;
  device.askAgainAtMs = 0;
  device.dataCount = 0;
  device.dataStatus = 0;
}

// Takes in what has already come: nothing there yet can answer a request not sent yet.
bool DrainWaiting() {
  for (int i = 0; i < kMaxDrain; ++i) {
    bool got = false;
    if (!Pump(0, &got)) return false;
    if (!got) break;
  }
  return true;
}

// Sends a status request for the transfer in flight.
bool AskStatus() {
  if (!DrainWaiting()) return false;
  if (!Send(cp2112::BuildStatusRequest())) return false;
  device.lastAskedMs = clk::NowMs();
  ++device.outstanding;
  return true;
}

// The answers still due belong to an exchange that is over: they are no longer awaited, and
// whatever of them comes is dropped when the next transfer gets back in step.
void GiveUpAnswers() {
  if (device.outstanding > 0) device.outOfStep = true;
  device.outstanding = 0;
  device.statuses.clear();
}

// The transfer in flight has its final state.
void Settle(const cp2112::TransferStatus& s) {
  device.transferActive = false;
  device.finalKnown = true;
  device.lastFinal = s;
  device.statuses.clear();
  if (!device.transferIsRead) return;
  if (s.s0 == HID_SMBUS_S0_ERROR) {
    device.readFailed = true;
    device.chipHolds = 0;
    return;
  }
  // What the chip holds for us: the bytes it read, less those already received.
  const uint32_t received = device.readRequested - device.readRemaining;
  const uint32_t produced = std::min<uint32_t>(s.bytesRead, device.readRequested);
  device.chipHolds = produced > received ? produced - received : 0;
}

// Cancels the transfer in flight and reads one status to clear the error state it leaves.
bool CancelAndClear() {
  if (!Send(cp2112::BuildCancel())) return false;
  device.transferActive = false;
  device.finalKnown = false;
  GiveUpAnswers();
  ForgetReadState();
  device.outOfStep = true;  // the transfer's own answers may still come
  if (!AskStatus()) return false;
  const uint64_t until = clk::NowMs() + kStatusResendMs;
  while (device.outstanding > 0 && clk::NowMs() < until) {
    if (!Pump(MsUntil(until))) return false;
  }
  return true;
}

// Waits for the transfer in flight to reach a final state (S0 complete or error), polling the
// bridge with one status request at a time. A caller with a deadline of its own gives it in
// callerDeadline (0: the transfer's budget alone).
HID_SMBUS_STATUS AwaitFinal(cp2112::TransferStatus& final, uint64_t callerDeadline = 0) {
  if (!device.transferActive) {
    // Nothing in flight: the last final state stands; with none, there was no transfer.
    final = device.finalKnown ? device.lastFinal : cp2112::TransferStatus{HID_SMBUS_S0_ERROR};
    return HID_SMBUS_SUCCESS;
  }
  uint64_t deadline = clk::NowMs() + TransferBudgetMs();
  if (callerDeadline != 0) deadline = std::min(deadline, callerDeadline);
  uint64_t askAt = 0;  // when the next status request may go (after a busy answer)
  for (;;) {
    while (!device.statuses.empty()) {
      const cp2112::TransferStatus s = device.statuses.front();
      device.statuses.pop_front();
      if (s.s0 == HID_SMBUS_S0_COMPLETE || s.s0 == HID_SMBUS_S0_ERROR) {
        Settle(s);
        final = s;
        return HID_SMBUS_SUCCESS;
      }
      if (s.s0 == HID_SMBUS_S0_IDLE) {
        // The chip has no transfer: ours is not coming to an end, it failed.
        cp2112::TransferStatus failed;
        failed.s0 = HID_SMBUS_S0_ERROR;
        Settle(failed);
        final = failed;
        return HID_SMBUS_SUCCESS;
      }
      // Busy: ask again shortly.
      askAt = clk::NowMs() + 1;
    }
    const uint64_t now = clk::NowMs();
    if (now >= deadline) {
      if (!CancelAndClear()) return Gone();
      return HID_SMBUS_READ_TIMED_OUT;
    }
    if (device.outstanding == 0) {
      if (now < askAt) {
        clk::Wait(static_cast<uint32_t>(askAt - now));
        continue;
      }
      WaitForWire();
      if (!AskStatus()) return Gone();
    } else if (now - device.lastAskedMs >= kStatusResendMs) {
      // No answer in time: the request is given up and asked again. Should its answer only
      // be late, it answers this transfer just as well; what comes after is dropped when the
      // next transfer gets back in step.
      GiveUpAnswers();
      if (!AskStatus()) return Gone();
    }
    const uint64_t resendAt = device.lastAskedMs + kStatusResendMs;
    if (!Pump(MsUntil(std::min(deadline, resendAt)))) return Gone();
  }
}

// Sends a forced read for what the caller still wants and the chip still holds.
bool SendForce() {
  const uint32_t n =
      std::min({device.forceWanted, device.chipHolds, uint32_t{cp2112::kMaxReadChunk}});
  if (n == 0) return true;
  if (!Send(cp2112::BuildForceSend(static_cast<uint16_t>(n)))) return false;
  device.forceInFlight = true;
  return true;
}

// Back in step with the chip after an exchange that went wrong: a transfer that may still
// run is cancelled, and input reports are dropped until the line has been quiet for a few
// milliseconds, so that the next transfer is answered by its own reports.
bool GetBackInStep() {
  if (device.transferActive) {
    if (!Send(cp2112::BuildCancel())) return false;
    device.transferActive = false;
  }
  device.outstanding = 0;
  const uint64_t until = clk::NowMs() + kMaxResyncMs;
  for (int i = 0; i < kMaxDrain && clk::NowMs() < until; ++i) {
    bool got = false;
    if (!Pump(std::min(kQuietMs, MsUntil(until)), &got)) return false;
    if (!got) break;
  }
  device.outOfStep = false;
  return true;
}

// Gets the bridge ready for a new request: the previous transfer finished (or cancelled) and
// every stale input report dropped, so no answer of an earlier transfer is taken for this one.
HID_SMBUS_STATUS PrepareRequest() {
  if (device.transferActive) {
    cp2112::TransferStatus ignored;
    const HID_SMBUS_STATUS st = AwaitFinal(ignored);
    if (st == HID_SMBUS_DEVICE_IO_FAILED) return st;
  }
  GiveUpAnswers();
  if (device.outOfStep) {
    if (!GetBackInStep()) return Gone();
  } else if (!DrainWaiting()) {
    return Gone();
  }
  device.statuses.clear();
  ForgetReadState();
  device.finalKnown = false;
  return HID_SMBUS_SUCCESS;
}

// Lets in, and drops, what the chip sends unasked right after a configuration.
bool PassUnaskedReports() {
  const uint64_t until = clk::NowMs() + kSettleMs;
  while (clk::NowMs() < until) {
    if (!Pump(MsUntil(until))) return false;
  }
  return true;
}

void CloseDevice() {
  if (device.transport != nullptr) device.transport->Close();
  device = Device{};
}

}  // namespace

void Cp2112UseTransport(HidTransport* transport) {
  transportOverride = transport;
}

namespace {

HID_SMBUS_STATUS DoGetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
  if (numDevices == nullptr) return HID_SMBUS_INVALID_PARAMETER;
  const int count = ChosenTransport().CountDevices(vid, pid);
  if (count < 0) return HID_SMBUS_DEVICE_IO_FAILED;
  *numDevices = static_cast<uint32_t>(count);
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoOpen(HID_SMBUS_DEVICE* handle, uint32_t deviceNum, uint16_t vid, uint16_t pid) {
  if (handle == nullptr) return HID_SMBUS_INVALID_PARAMETER;
  *handle = nullptr;
  if (device.open) return HID_SMBUS_DEVICE_ACCESS_ERROR;  // one bridge at a time
  HidTransport& t = Traced(ChosenTransport());
  const int count = t.CountDevices(vid, pid);
  if (count < 0) return HID_SMBUS_DEVICE_IO_FAILED;
  if (deviceNum >= static_cast<uint32_t>(count)) return HID_SMBUS_DEVICE_NOT_FOUND;
  switch (t.Open(vid, pid, deviceNum)) {
    case HidOpenResult::Ok:
      break;
    case HidOpenResult::NotFound:
      return HID_SMBUS_DEVICE_NOT_FOUND;
    case HidOpenResult::AccessDenied:
    case HidOpenResult::Failed:
      return HID_SMBUS_DEVICE_ACCESS_ERROR;
  }
  device = Device{};
  device.transport = &t;

  uint8_t report[cp2112::kReportSize] = {cp2112::kVersion};
  const int n = t.GetFeatureReport(report, cp2112::kVersionSize);
  cp2112::Version version;
  if (n < 0 || !cp2112::ParseVersion(report, static_cast<size_t>(n), version)) {
    CloseDevice();
    return HID_SMBUS_DEVICE_IO_FAILED;
  }
  if (version.partNumber != cp2112::kPartNumber) {
    CloseDevice();
    return HID_SMBUS_DEVICE_NOT_SUPPORTED;
  }
  // The time-outs in force decide how long the library waits for the chip.
  uint8_t config[cp2112::kReportSize] = {cp2112::kSmbusConfig};
  cp2112::SmbusConfig c;
  const int m = t.GetFeatureReport(config, cp2112::kSmbusConfigSize);
  if (m < 0 || !cp2112::ParseSmbusConfig(config, static_cast<size_t>(m), c)) {
    CloseDevice();
    return HID_SMBUS_DEVICE_IO_FAILED;
  }
  device.open = true;
  device.partNumber = version.partNumber;
  device.version = version.deviceVersion;
  device.hostAutoRead = c.autoSend;
  device.writeTimeout = c.writeTimeout;
  device.readTimeout = c.readTimeout;
  device.bitRate = c.bitRate;
  if (PrepareRequest() != HID_SMBUS_SUCCESS) {
    CloseDevice();
    return HID_SMBUS_DEVICE_IO_FAILED;
  }
  *handle = &device;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoClose(HID_SMBUS_DEVICE handle) {
  if (!Valid(handle)) {
    Note(HID_SMBUS_INVALID_DEVICE_OBJECT, "HidSmbus_Close()");
    return HID_SMBUS_INVALID_DEVICE_OBJECT;
  }
  const HID_SMBUS_STATUS st = device.gone ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS;
  Note(st, "HidSmbus_Close()");
  CloseDevice();
  return st;
}

HID_SMBUS_STATUS DoSetSmbusConfig(HID_SMBUS_DEVICE handle, uint32_t bitRate, uint8_t address,
                                  HID_SMBUS_BOOL autoReadRespond, uint16_t writeTimeout,
                                  uint16_t readTimeout, HID_SMBUS_BOOL sclLowTimeout,
                                  uint16_t transferRetries) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  const bool boolsOk =
      (autoReadRespond == 0 || autoReadRespond == 1) && (sclLowTimeout == 0 || sclLowTimeout == 1);
  if (bitRate < HID_SMBUS_MIN_BIT_RATE || address < HID_SMBUS_MIN_ADDRESS ||
      address > HID_SMBUS_MAX_ADDRESS || !boolsOk || writeTimeout > HID_SMBUS_MAX_TIMEOUT ||
      readTimeout > HID_SMBUS_MAX_TIMEOUT || transferRetries > HID_SMBUS_MAX_RETRIES) {
    return HID_SMBUS_INVALID_PARAMETER;
  }
  cp2112::SmbusConfig c;
  c.bitRate = bitRate;
  c.address = address;
  c.autoSend = false;  // read data is always fetched with forced reads
  c.writeTimeout = writeTimeout;
  c.readTimeout = readTimeout;
  c.sclLowTimeout = sclLowTimeout != 0;
  c.retries = transferRetries;
  const Report r = cp2112::BuildSmbusConfig(c);
  if (!device.transport->SendFeatureReport(r.bytes, r.size)) return Gone();
  device.hostAutoRead = autoReadRespond != 0;
  device.writeTimeout = writeTimeout;
  device.readTimeout = readTimeout;
  device.bitRate = bitRate;
  if (!PassUnaskedReports()) return Gone();
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoGetSmbusConfig(HID_SMBUS_DEVICE handle, uint32_t* bitRate, uint8_t* address,
                                  HID_SMBUS_BOOL* autoReadRespond, uint16_t* writeTimeout,
                                  uint16_t* readTimeout, HID_SMBUS_BOOL* sclLowTimeout,
                                  uint16_t* transferRetries) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (bitRate == nullptr || address == nullptr || autoReadRespond == nullptr ||
      writeTimeout == nullptr || readTimeout == nullptr || sclLowTimeout == nullptr ||
      transferRetries == nullptr) {
    return HID_SMBUS_INVALID_PARAMETER;
  }
  uint8_t buf[cp2112::kReportSize] = {cp2112::kSmbusConfig};
  const int n = device.transport->GetFeatureReport(buf, cp2112::kSmbusConfigSize);
  if (n < 0) return Gone();
  cp2112::SmbusConfig c;
  if (!cp2112::ParseSmbusConfig(buf, static_cast<size_t>(n), c)) return HID_SMBUS_DEVICE_IO_FAILED;
  device.writeTimeout = c.writeTimeout;
  device.readTimeout = c.readTimeout;
  device.bitRate = c.bitRate;
  *bitRate = c.bitRate;
  *address = c.address;
  *autoReadRespond = device.hostAutoRead ? 1 : 0;
  *writeTimeout = c.writeTimeout;
  *readTimeout = c.readTimeout;
  *sclLowTimeout = c.sclLowTimeout ? 1 : 0;
  *transferRetries = c.retries;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoSetGpioConfig(HID_SMBUS_DEVICE handle, uint8_t direction, uint8_t mode,
                                 uint8_t special, uint8_t clkDiv) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if ((special & ~0x07) != 0) return HID_SMBUS_INVALID_PARAMETER;  // bits 3-7 have no function
  const Report r = cp2112::BuildGpioConfig(direction, mode, special, clkDiv);
  if (!device.transport->SendFeatureReport(r.bytes, r.size)) return Gone();
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoAddressReadRequest(HID_SMBUS_DEVICE handle, uint8_t slaveAddress,
                                      uint16_t numBytesToRead, uint8_t targetAddressSize,
                                      const uint8_t* targetAddress) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (!ValidSlave(slaveAddress) || targetAddress == nullptr) return HID_SMBUS_INVALID_PARAMETER;
  if (numBytesToRead < HID_SMBUS_MIN_READ_REQUEST_SIZE ||
      numBytesToRead > HID_SMBUS_MAX_READ_REQUEST_SIZE ||
      targetAddressSize < HID_SMBUS_MIN_TARGET_ADDRESS_SIZE ||
      targetAddressSize > HID_SMBUS_MAX_TARGET_ADDRESS_SIZE) {
    return HID_SMBUS_INVALID_REQUEST_LENGTH;
  }
  if (const HID_SMBUS_STATUS st = PrepareRequest(); st != HID_SMBUS_SUCCESS) return st;
  const Report r =
      cp2112::BuildWriteReadRequest(slaveAddress, numBytesToRead, targetAddress, targetAddressSize);
  if (!Send(r)) return Gone();
  device.transferActive = true;
  device.transferIsRead = true;
  device.transferWriteRead = true;
  // Address, target address, address again, then the bytes read.
  StartWireClock(2u + targetAddressSize + numBytesToRead);
  device.readRequested = numBytesToRead;
  device.readRemaining = numBytesToRead;
  // Asked for automatic read responses: the library fetches them itself.
  device.forceWanted = device.hostAutoRead ? numBytesToRead : 0;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoForceReadResponse(HID_SMBUS_DEVICE handle, uint16_t numBytesToRead) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (numBytesToRead < HID_SMBUS_MIN_READ_REQUEST_SIZE ||
      numBytesToRead > HID_SMBUS_MAX_READ_REQUEST_SIZE) {
    return HID_SMBUS_INVALID_REQUEST_LENGTH;
  }
  if (device.readFailed) return HID_SMBUS_SUCCESS;  // the failure is what will be delivered
  // Never ask for more than the read still owes: the chip would only leave us waiting.
  uint32_t wanted = numBytesToRead;
  if (device.readRemaining > 0) wanted = std::min(wanted, device.readRemaining);
  device.forceWanted = wanted;
  // Before the final state the chip has nothing to send: HidSmbus_GetReadResponse forces
  // once the transfer is over.
  if (device.forceInFlight || device.transferActive) return HID_SMBUS_SUCCESS;
  if (!SendForce()) return Gone();
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoGetReadResponse(HID_SMBUS_DEVICE handle, uint8_t* status, uint8_t* buffer,
                                   uint8_t bufferSize, uint8_t* numBytesRead) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (status == nullptr || buffer == nullptr || numBytesRead == nullptr || bufferSize == 0) {
    return HID_SMBUS_INVALID_PARAMETER;
  }
  const uint64_t deadline = clk::NowMs() + Budget(device.readTimeout) + kUsbGraceMs;
  for (;;) {
    if (device.dataCount > 0) {
      const size_t n = std::min<size_t>(bufferSize, device.dataCount);
      std::memcpy(buffer, device.data, n);
      std::memmove(device.data, device.data + n, device.dataCount - n);
      device.dataCount -= n;
      *status = device.dataStatus;
      *numBytesRead = static_cast<uint8_t>(n);
      return HID_SMBUS_SUCCESS;
    }
    if (device.readFailed) {
      ForgetReadState();
      *status = HID_SMBUS_S0_ERROR;
      *numBytesRead = 0;
      return HID_SMBUS_SUCCESS;
    }
    const uint64_t now = clk::NowMs();
    if (now >= deadline) {
      // Its data may still come: it must not be taken for the next read's.
      if (device.forceInFlight) device.outOfStep = true;
      device.forceInFlight = false;
      return HID_SMBUS_READ_TIMED_OUT;
    }
    if (device.forceWanted > 0 && !device.forceInFlight) {
      if (device.transferActive) {
        // Data is there to force only once the transfer is over.
        cp2112::TransferStatus final;
        const HID_SMBUS_STATUS st = AwaitFinal(final, deadline);
        if (st != HID_SMBUS_SUCCESS) return st;
        continue;
      }
      if (now < device.askAgainAtMs) {
        clk::Wait(static_cast<uint32_t>(device.askAgainAtMs - now));
        continue;
      }
      if (!SendForce()) return Gone();
    }
    if (!Pump(MsUntil(deadline))) return Gone();
  }
}

HID_SMBUS_STATUS DoWriteRequest(HID_SMBUS_DEVICE handle, uint8_t slaveAddress,
                                const uint8_t* buffer, uint8_t numBytesToWrite) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (!ValidSlave(slaveAddress) || buffer == nullptr) return HID_SMBUS_INVALID_PARAMETER;
  if (numBytesToWrite < HID_SMBUS_MIN_WRITE_REQUEST_SIZE ||
      numBytesToWrite > HID_SMBUS_MAX_WRITE_REQUEST_SIZE) {
    return HID_SMBUS_INVALID_REQUEST_LENGTH;
  }
  if (const HID_SMBUS_STATUS st = PrepareRequest(); st != HID_SMBUS_SUCCESS) return st;
  if (!Send(cp2112::BuildDataWrite(slaveAddress, buffer, numBytesToWrite))) return Gone();
  device.transferActive = true;
  device.transferIsRead = false;
  device.transferWriteRead = false;
  StartWireClock(1u + numBytesToWrite);  // address, then the bytes written
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoTransferStatusRequest(HID_SMBUS_DEVICE handle) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  // With no transfer in flight the last final state answers; with one request already
  // outstanding, its answer will.
  if (!device.transferActive || device.outstanding > 0) return HID_SMBUS_SUCCESS;
  WaitForWire();
  if (!AskStatus()) return Gone();
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoGetTransferStatusResponse(HID_SMBUS_DEVICE handle, uint8_t* status,
                                             uint8_t* detailedStatus, uint16_t* numRetries,
                                             uint16_t* bytesRead) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (status == nullptr || detailedStatus == nullptr || numRetries == nullptr ||
      bytesRead == nullptr) {
    return HID_SMBUS_INVALID_PARAMETER;
  }
  cp2112::TransferStatus final;
  // A status request was sent by HidSmbus_TransferStatusRequest; its answer may be queued.
  const HID_SMBUS_STATUS st = AwaitFinal(final);
  if (st != HID_SMBUS_SUCCESS) return st;
  *status = final.s0;
  *detailedStatus = final.s1;
  *numRetries = final.retries;
  *bytesRead = final.bytesRead;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoCancelTransfer(HID_SMBUS_DEVICE handle) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (!Send(cp2112::BuildCancel())) return Gone();
  device.transferActive = false;
  device.finalKnown = false;
  GiveUpAnswers();
  ForgetReadState();
  device.outOfStep = true;  // the cancelled transfer's answers may still come
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoGetOpenedString(HID_SMBUS_DEVICE handle, char* text, uint32_t size,
                                   uint8_t which) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (text == nullptr || size == 0) return HID_SMBUS_INVALID_PARAMETER;
  std::string value;
  if (which == HID_SMBUS_STRING_PATH) {
    value = device.transport->OpenedPath();
  } else if (which == HID_SMBUS_STRING_SERIAL || which == HID_SMBUS_STRING_PRODUCT) {
    const uint8_t id =
        which == HID_SMBUS_STRING_SERIAL ? cp2112::kSerialString : cp2112::kProductString;
    uint8_t report[cp2112::kReportSize] = {id};
    const int n = device.transport->GetFeatureReport(report, sizeof report);
    if (n < 0) return Gone();
    if (!cp2112::ParseStringReport(report, static_cast<size_t>(n), id, value)) {
      return HID_SMBUS_DEVICE_IO_FAILED;
    }
  } else {
    return HID_SMBUS_INVALID_PARAMETER;
  }
  const size_t count = std::min<size_t>(value.size(), size - 1);
  std::memcpy(text, value.data(), count);
  text[count] = '\0';
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS DoGetPartNumber(HID_SMBUS_DEVICE handle, uint8_t* partNumber, uint8_t* version) {
  if (const HID_SMBUS_STATUS st = CheckHandle(handle); st != HID_SMBUS_SUCCESS) return st;
  if (partNumber == nullptr || version == nullptr) return HID_SMBUS_INVALID_PARAMETER;
  // Read when the bridge was opened; neither can change while it stays open.
  *partNumber = device.partNumber;
  *version = device.version;
  return HID_SMBUS_SUCCESS;
}

}  // namespace

// Every call, as the program made it, goes into the trace as a comment with its arguments and
// its status (and what it handed back), after the reports it exchanged.
extern "C" {

HID_SMBUS_STATUS HidSmbus_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
  const HID_SMBUS_STATUS st = DoGetNumDevices(numDevices, vid, pid);
  Note(st, "HidSmbus_GetNumDevices(VID 0x%04X, PID 0x%04X)", vid, pid);
  return st;
}

HID_SMBUS_STATUS HidSmbus_Open(HID_SMBUS_DEVICE* handle, uint32_t deviceNum, uint16_t vid,
                               uint16_t pid) {
  const HID_SMBUS_STATUS st = DoOpen(handle, deviceNum, vid, pid);
  Note(st, "HidSmbus_Open(index %u, VID 0x%04X, PID 0x%04X)", deviceNum, vid, pid);
  return st;
}

HID_SMBUS_STATUS HidSmbus_Close(HID_SMBUS_DEVICE handle) {
  return DoClose(handle);  // notes itself before the trace closes with the bridge
}

HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE handle, uint32_t bitRate, uint8_t address,
                                         HID_SMBUS_BOOL autoReadRespond, uint16_t writeTimeout,
                                         uint16_t readTimeout, HID_SMBUS_BOOL sclLowTimeout,
                                         uint16_t transferRetries) {
  const HID_SMBUS_STATUS st =
      DoSetSmbusConfig(handle, bitRate, address, autoReadRespond, writeTimeout, readTimeout,
                       sclLowTimeout, transferRetries);
  Note(st,
       "HidSmbus_SetSmbusConfig(%u Hz, address 0x%02x, auto read %u, write time-out %u ms, read "
       "time-out %u ms, SCL-low time-out %u, retries %u)",
       bitRate, address, autoReadRespond, writeTimeout, readTimeout, sclLowTimeout,
       transferRetries);
  return st;
}

HID_SMBUS_STATUS HidSmbus_GetSmbusConfig(HID_SMBUS_DEVICE handle, uint32_t* bitRate,
                                         uint8_t* address, HID_SMBUS_BOOL* autoReadRespond,
                                         uint16_t* writeTimeout, uint16_t* readTimeout,
                                         HID_SMBUS_BOOL* sclLowTimeout, uint16_t* transferRetries) {
  const HID_SMBUS_STATUS st =
      DoGetSmbusConfig(handle, bitRate, address, autoReadRespond, writeTimeout, readTimeout,
                       sclLowTimeout, transferRetries);
  if (st == HID_SMBUS_SUCCESS) {
    Note(st,
         "HidSmbus_GetSmbusConfig() -> %u Hz, address 0x%02x, auto read %u, write time-out %u "
         "ms, read time-out %u ms, SCL-low time-out %u, retries %u",
         *bitRate, *address, *autoReadRespond, *writeTimeout, *readTimeout, *sclLowTimeout,
         *transferRetries);
  } else {
    Note(st, "HidSmbus_GetSmbusConfig()");
  }
  return st;
}

HID_SMBUS_STATUS HidSmbus_SetGpioConfig(HID_SMBUS_DEVICE handle, uint8_t direction, uint8_t mode,
                                        uint8_t special, uint8_t clkDiv) {
  const HID_SMBUS_STATUS st = DoSetGpioConfig(handle, direction, mode, special, clkDiv);
  Note(st, "HidSmbus_SetGpioConfig(direction 0x%02x, mode 0x%02x, special 0x%02x, divider %u)",
       direction, mode, special, clkDiv);
  return st;
}

HID_SMBUS_STATUS HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE handle, uint8_t slaveAddress,
                                             uint16_t numBytesToRead, uint8_t targetAddressSize,
                                             const uint8_t* targetAddress) {
  const HID_SMBUS_STATUS st =
      DoAddressReadRequest(handle, slaveAddress, numBytesToRead, targetAddressSize, targetAddress);
  if (trace.Tracing()) {
    // The target's bytes only for a size the call accepts: a size it refuses may be larger
    // than the caller's buffer.
    const bool shown = targetAddress != nullptr &&
                       targetAddressSize >= HID_SMBUS_MIN_TARGET_ADDRESS_SIZE &&
                       targetAddressSize <= HID_SMBUS_MAX_TARGET_ADDRESS_SIZE;
    const std::string target = shown ? "target " + HexBytes(targetAddress, targetAddressSize)
                                     : std::to_string(targetAddressSize) + " target bytes";
    Note(st, "HidSmbus_AddressReadRequest(0x%02x, %u bytes, %s)", slaveAddress, numBytesToRead,
         target.c_str());
  }
  return st;
}

HID_SMBUS_STATUS HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE handle, uint16_t numBytesToRead) {
  const HID_SMBUS_STATUS st = DoForceReadResponse(handle, numBytesToRead);
  Note(st, "HidSmbus_ForceReadResponse(%u bytes)", numBytesToRead);
  return st;
}

HID_SMBUS_STATUS HidSmbus_GetReadResponse(HID_SMBUS_DEVICE handle, uint8_t* status, uint8_t* buffer,
                                          uint8_t bufferSize, uint8_t* numBytesRead) {
  const HID_SMBUS_STATUS st = DoGetReadResponse(handle, status, buffer, bufferSize, numBytesRead);
  if (st == HID_SMBUS_SUCCESS) {
    Note(st, "HidSmbus_GetReadResponse(%u bytes room) -> status 0x%02x, %u bytes", bufferSize,
         *status, *numBytesRead);
  } else {
    Note(st, "HidSmbus_GetReadResponse(%u bytes room)", bufferSize);
  }
  return st;
}

HID_SMBUS_STATUS HidSmbus_WriteRequest(HID_SMBUS_DEVICE handle, uint8_t slaveAddress,
                                       const uint8_t* buffer, uint8_t numBytesToWrite) {
  const HID_SMBUS_STATUS st = DoWriteRequest(handle, slaveAddress, buffer, numBytesToWrite);
  Note(st, "HidSmbus_WriteRequest(0x%02x, %u bytes)", slaveAddress, numBytesToWrite);
  return st;
}

HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE handle) {
  const HID_SMBUS_STATUS st = DoTransferStatusRequest(handle);
  Note(st, "HidSmbus_TransferStatusRequest()");
  return st;
}

HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE handle, uint8_t* status,
                                                    uint8_t* detailedStatus, uint16_t* numRetries,
                                                    uint16_t* bytesRead) {
  const HID_SMBUS_STATUS st =
      DoGetTransferStatusResponse(handle, status, detailedStatus, numRetries, bytesRead);
  if (st == HID_SMBUS_SUCCESS) {
    Note(st, "HidSmbus_GetTransferStatusResponse() -> S0 0x%02x, S1 0x%02x, %u retries, %u bytes",
         *status, *detailedStatus, *numRetries, *bytesRead);
  } else {
    Note(st, "HidSmbus_GetTransferStatusResponse()");
  }
  return st;
}

HID_SMBUS_STATUS HidSmbus_CancelTransfer(HID_SMBUS_DEVICE handle) {
  const HID_SMBUS_STATUS st = DoCancelTransfer(handle);
  Note(st, "HidSmbus_CancelTransfer()");
  return st;
}

HID_SMBUS_STATUS HidSmbus_GetPartNumber(HID_SMBUS_DEVICE handle, uint8_t* partNumber,
                                        uint8_t* version) {
  const HID_SMBUS_STATUS st = DoGetPartNumber(handle, partNumber, version);
  if (st == HID_SMBUS_SUCCESS) {
    Note(st, "HidSmbus_GetPartNumber() -> part 0x%02x, version %u", *partNumber, *version);
  } else {
    Note(st, "HidSmbus_GetPartNumber()");
  }
  return st;
}

HID_SMBUS_STATUS HidSmbus_GetOpenedString(HID_SMBUS_DEVICE handle, char* text, uint32_t size,
                                          uint8_t which) {
  const HID_SMBUS_STATUS st = DoGetOpenedString(handle, text, size, which);
  if (st == HID_SMBUS_SUCCESS) {
    Note(st, "HidSmbus_GetOpenedString(%u) -> \"%s\"", which, text);
  } else {
    Note(st, "HidSmbus_GetOpenedString(%u)", which);
  }
  return st;
}

}  // extern "C"
