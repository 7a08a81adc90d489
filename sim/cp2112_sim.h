// A CP2112 at the level of its HID reports: feature reports for configuration, interrupt
// reports for the SMBus data path, with one SmbusTarget on the bus behind it. It answers the
// way the chip is publicly described, not the way a host library would like it: transfer
// status (a final state repeated, idle with nothing in progress), automatic and forced read
// data (a forced read with nothing buffered answers nothing), reports nobody asked for after a
// configuration, the chip's own time-outs and address retries, the device version's
// repeated-start erratum, and a device that vanishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/chaos_plan.h"
#include "sim/smbus_target.h"

class SimCp2112 {
 public:
  // nullptr: nothing answers at any address.
  explicit SimCp2112(SmbusTarget* target);

  // --- HID side. data[0] is the report ID in every call.
  // Feature SET; false when the bridge is gone or the report is unknown or short (a stall).
  bool SetFeature(const uint8_t* data, size_t size);
  // Feature GET of the report whose ID is in data[0]; returns the bytes stored (at most
  // size), or -1 when gone or the report is unknown.
  int GetFeature(uint8_t* data, size_t size);
  // Interrupt OUT report. False when the bridge is gone (or goes at this request).
  bool Output(const uint8_t* data, size_t size);
  // Interrupt IN report: returns the bytes stored (at most size, a report is 64 bytes),
  // 0 when none came within timeoutMs (that time is spent on the clock), -1 when gone.
  int Input(uint8_t* data, size_t size, uint32_t timeoutMs);

  // --- Bench side.
  // Called as each Data Read, Data Write Read or Data Write request is taken; false means the
  // bridge is gone from that request on (that report and every later one fails).
  void SetRequestHook(std::function<bool()> hook);
  // Faults drawn for each transfer taken (not owned; nullptr: none).
  void SetChaos(ChaosPlan* plan) { chaos_ = plan; }
  void Unplug() { gone_ = true; }
  bool Gone() const { return gone_; }
  // Holds SCL low: transfers do not finish. With the SCL-low time-out on they fail after
  // 25 ms, else with a read or write time-out set they fail when it runs out, else they stay
  // busy until cancelled.
  void HoldBus(bool held) { busHeld_ = held; }
  // Device version as Get Version Information reports it (the part number is always 0x0C).
  // Version 1 has no repeated start: a Data Write Read goes on the bus as a write of the
  // target bytes, a stop, and a plain read.
  void SetVersion(uint8_t version) { version_ = version; }
  uint8_t Version() const { return version_; }

  // The chip's documented habits, all on by default. A test turns one off to show what a host
  // that relied on the opposite would get away with.
  struct Habits {
    // A status request after a transfer ended answers its final state again (off: once, then
    // idle).
    bool repeatFinalState = true;
    // A forced read with nothing buffered (transfer busy, failed, or its data all sent) sends
    // no report at all (off: an empty response, status busy or error).
    bool silentEmptyForce = true;
    // Setting the SMBus configuration sends one transfer status and one empty read response
    // that nobody asked for.
    bool unaskedAfterConfig = true;
    // An unacknowledged address is retried up to the configured retry count, the status busy
    // meanwhile (off: the transfer fails at the first attempt).
    bool retryNack = true;
  };
  void SetHabits(const Habits& habits) { habits_ = habits; }
  // Puts a raw input report in the queue, as if the chip had sent it (tests of odd reports).
  void InjectInput(const std::vector<uint8_t>& report);
  // The timing model: every report the host sends or receives, feature or interrupt, costs
  // 1 ms, and an SMBus transfer takes (9 x bytes on the wire + 3) / bit rate from the moment
  // its request is taken, the transfer status saying busy until then. Off, both cost nothing.
  void UseTimingModel(bool on) { timing_ = on; }

  // What the bridge counted, timing model or not. Interrupt reports in both directions are
  // booked to the transaction whose request came last, so reads and writes can be told apart.
  struct Stats {
    uint64_t reads = 0;         // Data Read and Data Write Read requests taken
    uint64_t writes = 0;        // Data Write requests taken
    uint64_t readReports = 0;   // interrupt reports booked to reads
    uint64_t writeReports = 0;  // interrupt reports booked to writes
    uint64_t otherReports = 0;  // feature reports, and interrupt reports before any request
    uint64_t wireUs = 0;        // SMBus wire time of every transfer taken
    uint64_t Reports() const { return readReports + writeReports + otherReports; }
  };
  const Stats& Counts() const { return stats_; }
  // The counts as one line of name=value pairs, with the USB time (1 ms per report), the
  // program's pauses and the clock at this moment.
  std::string StatsLine() const;

  // What the host has set, as the chip holds it.
  struct SmbusConfig {
    uint32_t bitRate = 100000;
    uint8_t address = 0x02;
    bool autoSend = false;
    uint16_t writeTimeout = 0;
    uint16_t readTimeout = 0;
    bool sclLowTimeout = false;
    uint16_t retries = 0;
  };
  struct GpioConfig {
    uint8_t direction = 0;
    uint8_t mode = 0;
    uint8_t special = 0;
    uint8_t clockDivider = 0;
  };
  const SmbusConfig& Config() const { return config_; }
  const GpioConfig& Gpio() const { return gpio_; }
  // SMBus transactions taken (Data Read, Data Write Read, Data Write requests).
  uint32_t Transactions() const { return transactions_; }
  // Every report the host sent, feature SETs and output reports, in order (for tests). The
  // record grows with the session, so a long-running bench turns it off.
  const std::vector<std::vector<uint8_t>>& HostReports() const { return hostReports_; }
  void RecordHostReports(bool on) { recordHostReports_ = on; }

 private:
  enum class Phase { Idle, Busy, Complete, Error };
  struct Transfer {
    Phase phase = Phase::Idle;
    bool read = false;            // a read or write-read: data comes back
    bool statusReadOut = true;    // the final state was reported by a status response
    bool errorDelivered = false;  // the failed read's status-3 response has been sent
    uint8_t errorDetail = 0;      // S1 of the error state
    uint16_t retries = 0;         // address retries by the time the transfer ends
    bool nacked = false;          // the address is not acknowledged: busy retrying until doneAtMs
    uint64_t startedAtMs = 0;
    uint64_t attemptMs = 1;  // one address attempt while retrying
    uint64_t doneAtMs = 0;   // when the transfer ends; "now" unless the bus is held (or timed)
    bool endsWithError = false;
    std::vector<uint8_t> data;  // bytes read from the target
    size_t delivered = 0;       // of data, bytes already sent to the host
    // A fault of the plan still to strike the first status answer or data response.
    std::optional<ChaosFault> statusFault;
    std::optional<ChaosFault> dataFault;
  };
  struct Pending {
    std::vector<uint8_t> bytes;  // a 64-byte input report
    uint64_t readyAtMs = 0;
  };

  bool TakeOutput(const uint8_t* data, size_t size);
  void StartTransfer(bool read, uint8_t address, const std::vector<uint8_t>& out, size_t length,
                     bool writeRead, std::optional<ChaosFault> fault);
  // Queues a data response, unless the transfer's fault takes it (lost, cut short, bits
  // flipped).
  void QueueData(uint8_t status, const uint8_t* bytes, size_t length, uint64_t readyAt);
  void RetryAddress(bool read, bool writeRead);  // an unacknowledged address, tried again
  void Advance();  // moves a transfer whose time has come to its final state
  void QueueReadResponse(uint8_t status, const uint8_t* bytes, size_t length, uint64_t readyAt);
  void QueueAutoResponses();
  void ForceSend(size_t wanted);
  void QueueStatusResponse();
  std::vector<uint8_t> StatusReport() const;  // the chip's transfer status as it stands
  // One report crossed the USB: counted, and 1 ms spent under the timing model.
  void UsbReport(bool interrupt);
  void Book(bool interrupt);  // counts a report without spending time

  SmbusTarget* target_;
  std::function<bool()> requestHook_;
  ChaosPlan* chaos_ = nullptr;
  bool loseNextOutput_ = false;  // the host's next output report does not arrive
  bool gone_ = false;
  bool busHeld_ = false;
  uint8_t version_ = 0x02;
  Habits habits_;
  SmbusConfig config_;
  GpioConfig gpio_;
  uint8_t gpioLatch_ = 0xFF;
  Transfer transfer_;
  std::deque<Pending> inputs_;
  uint32_t transactions_ = 0;
  bool timing_ = false;
  bool recordHostReports_ = true;
  enum class Booking { None, Read, Write } booking_ = Booking::None;
  Stats stats_;
  std::vector<std::vector<uint8_t>> hostReports_;
};
