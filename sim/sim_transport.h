// The HidTransport of the simulated bench: one SimCp2112 attached (VID 0x10C4, PID 0xEA90)
// or no bridge at all.
#pragma once

#include "platform/hid/hid_transport.h"
#include "sim/cp2112_sim.h"

class SimHidTransport : public HidTransport {
 public:
  // nullptr: no bridge attached.
  explicit SimHidTransport(SimCp2112* bridge) : bridge_(bridge) {}

  void Attach(SimCp2112* bridge) { bridge_ = bridge; }
  SimCp2112* Bridge() const { return bridge_; }

  int CountDevices(uint16_t vid, uint16_t pid) override;
  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override;
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  // The bench has one bridge, named as a system would name its node.
  std::string OpenedPath() const override { return open_ ? "sim:cp2112-0" : std::string(); }
  bool SendFeatureReport(const uint8_t* data, size_t size) override;
  int GetFeatureReport(uint8_t* data, size_t size) override;
  bool WriteReport(const uint8_t* data, size_t size) override;
  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override;

 private:
  bool Usable() const { return open_ && bridge_ != nullptr; }

  SimCp2112* bridge_;
  bool open_ = false;
};

// Which transport PlatformHidTransport() returns in a program linked with the bench (the
// simulated one, or the external bridge's pipe); nullptr (the default) is a transport with
// no bridge attached.
void SetSimTransport(HidTransport* transport);
