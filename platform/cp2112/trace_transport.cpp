/*
 * Wraps another HID transport, passing each call through and, while a trace file is open,
 * appending one timestamped hex line per report and a '#' line per failed transfer. Open starts
 * the trace from BRENNOLT_TRACE once the inner open succeeds. Report and Comment write the two
 * header lines before the first entry, and Put flushes each line as it goes. Stop closes the file
 * on reopen, on Close and on destruction. Wrap must come before any other call, since every method
 * goes through inner_.
 */
#include "platform/cp2112/trace_transport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/files.h"

#ifndef BRENNOLT_VERSION
// Must stay a string literal: Header joins it to the neighbouring literals at compile time.
#define BRENNOLT_VERSION "unknown"
#endif

namespace cp2112 {
namespace {

constexpr uint8_t kGetVersionId = 0x05;  // 05 | part number | device version

// Lowercase hex pairs separated by spaces, so bytes 05 0c 02 give "05 0c 02"; size*3 covers two
// digits plus a separator per byte, and empty input gives an empty string.
std::string Hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
}

}  // namespace

TraceTransport::~TraceTransport() {
  Stop();
}

void TraceTransport::Wrap(HidTransport* inner) {
  // Ignored while a device is open, so the transport in use cannot change under an open session.
  if (!open_) inner_ = inner;
}

int TraceTransport::CountDevices(uint16_t vid, uint16_t pid) {
  return inner_->CountDevices(vid, pid);
}

HidOpenResult TraceTransport::Open(uint16_t vid, uint16_t pid, uint32_t index) {
  const HidOpenResult result = inner_->Open(vid, pid, index);
  // Closes any earlier trace file whatever the result, so a failed open leaves tracing off.
  Stop();
  if (result != HidOpenResult::Ok) return result;
  open_ = true;
  const char* path = std::getenv("BRENNOLT_TRACE");
  if (path == nullptr || *path == '\0') return result;
  std::string reason;
  file_ = files::OpenToAppend(path, reason);
  if (file_ == nullptr) {
    std::fprintf(stderr, "brennolt: trace file %s: %s; no trace is written\n", path,
                 reason.c_str());
    return result;
  }
  vid_ = vid;
  pid_ = pid;
  index_ = index;
  // Reset so that this session's first report writes the header with this VID, PID and index.
  headerWritten_ = false;
  openedAtUs_ = clk::NowUs();
  return result;
}

void TraceTransport::Close() {
  inner_->Close();
  open_ = false;
  Stop();
}

bool TraceTransport::IsOpen() const {
  return inner_->IsOpen();
}

std::string TraceTransport::OpenedPath() const {
  return inner_->OpenedPath();
}

bool TraceTransport::SendFeatureReport(const uint8_t* data, size_t size) {
  Report("F>", data, size);
  const bool ok = inner_->SendFeatureReport(data, size);
  if (!ok) Comment("the transport failed to send it");
  return ok;
}

int TraceTransport::GetFeatureReport(uint8_t* data, size_t size) {
  // Read before the call because the inner transport may overwrite data[0]; a zero size records ID
  // 00.
  const uint8_t id = size > 0 ? data[0] : 0;
  const int n = inner_->GetFeatureReport(data, size);
  if (n > 0) {
    // Clamped so that a count larger than the buffer never reads past it.
    Report("F<", data, std::min(static_cast<size_t>(n), size));
  } else {
    Comment("F< " + Hex(&id, 1) + ": the transport failed to get it");
  }
  return n;
}

bool TraceTransport::WriteReport(const uint8_t* data, size_t size) {
  Report("O>", data, size);
  const bool ok = inner_->WriteReport(data, size);
  if (!ok) Comment("the transport failed to send it");
  return ok;
}

int TraceTransport::ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) {
  const int n = inner_->ReadReport(data, size, timeoutMs);
  // A count of zero writes no line; only a negative count is logged as a failure.
  if (n > 0) {
    Report("I<", data, std::min(static_cast<size_t>(n), size));
  } else if (n < 0) {
    Comment("I<: the transport failed to read");
  }
  return n;
}

void TraceTransport::Report(const char* kind, const uint8_t* data, size_t size) {
  if (file_ == nullptr) return;
  if (!headerWritten_) Header(kind, data, size);
  // Time since Open in microseconds, printed as milliseconds with three decimals: 12004 µs becomes
  // "12.004".
  const uint64_t us = clk::NowUs() - openedAtUs_;
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%" PRIu64 ".%03" PRIu64 " %s ", us / 1000, us % 1000, kind);
  Put(stamp + Hex(data, size));
}

void TraceTransport::Call(const std::string& text) {
  Comment(text);
}

void TraceTransport::Comment(const std::string& text) {
  if (file_ == nullptr) return;
  if (!headerWritten_) Header("", nullptr, 0);
  Put("# " + text);
}

void TraceTransport::Header(const char* kind, const uint8_t* data, size_t size) {
  std::string bridge = "bridge part unknown";
  // Only a Get Version feature answer fills in the part. Comment passes an empty kind, so a trace
  // whose first line is a comment says part unknown.
  if (std::string(kind) == "F<" && size >= 3 && data[0] == kGetVersionId) {
    char text[48];
    std::snprintf(text, sizeof text, "bridge part 0x%02x version %u", data[1],
                  static_cast<unsigned>(data[2]));
    bridge = text;
  }
  headerWritten_ = true;
  Put(std::string("# brennolt trace 1: ") + PlatformProgramName() + " " BRENNOLT_VERSION ", " +
      bridge);
  char pair[64];
  std::snprintf(pair, sizeof pair, "# bridge VID 0x%04X PID 0x%04X index %u", vid_, pid_,
                static_cast<unsigned>(index_));
  Put(pair);
}

// One line, flushed at once, so the trace ends where the program ended, however it ended.
void TraceTransport::Put(const std::string& line) {
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void TraceTransport::Stop() {
  // Nulled after closing so that later Report and Comment calls return early and a second Stop
  // does nothing.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace cp2112
