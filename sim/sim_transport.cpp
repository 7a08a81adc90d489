/*
 * Serves the simulated bench's HID transport: a device is counted and opened only while a bridge
 * is attached and not gone, and each report call reaches the bridge only after a successful Open.
 * A file-local pointer chooses which transport the platform accessor returns, and falls back to
 * one with no bridge.
 */
#include "sim/sim_transport.h"

#include "platform/hid/hid_match.h"

namespace {

constexpr uint16_t kSimVid = 0x10C4;
constexpr uint16_t kSimPid = 0xEA90;

// Set by SetSimTransport; while null, PlatformHidTransport returns its bridgeless static.
HidTransport* selected = nullptr;

}  // namespace

int SimHidTransport::CountDevices(uint16_t vid, uint16_t pid) {
  if (bridge_ == nullptr || bridge_->Gone()) return 0;
  // The caller's pair is compared with the bench's single pair, so the count is only ever 0 or 1.
  return HidDeviceMatches(vid, pid, kSimVid, kSimPid) ? 1 : 0;
}

HidOpenResult SimHidTransport::Open(uint16_t vid, uint16_t pid, uint32_t index) {
  // A second Open fails instead of reporting not found, so Close must come first.
  if (open_) return HidOpenResult::Failed;
  const int count = CountDevices(vid, pid);
  // With a count of 1, index 0 is the only index that opens.
  if (count <= 0 || index >= static_cast<uint32_t>(count)) return HidOpenResult::NotFound;
  open_ = true;
  return HidOpenResult::Ok;
}

bool SimHidTransport::SendFeatureReport(const uint8_t* data, size_t size) {
  return Usable() && data != nullptr && size > 0 && bridge_->SetFeature(data, size);
}

int SimHidTransport::GetFeatureReport(uint8_t* data, size_t size) {
  if (!Usable() || data == nullptr || size == 0) return -1;
  return bridge_->GetFeature(data, size);
}

bool SimHidTransport::WriteReport(const uint8_t* data, size_t size) {
  return Usable() && data != nullptr && size > 0 && bridge_->Output(data, size);
}

int SimHidTransport::ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) {
  if (!Usable() || data == nullptr || size == 0) return -1;
  return bridge_->Input(data, size, timeoutMs);
}

void SetSimTransport(HidTransport* transport) {
  selected = transport;
}

HidTransport& PlatformHidTransport() {
  // It is built once without a bridge, so the accessor always has a transport to return, and that
  // transport counts no devices.
  static SimHidTransport none(nullptr);
  return selected != nullptr ? *selected : none;
}

const char* PlatformProgramName() {
  return "brennolt-sim";
}
