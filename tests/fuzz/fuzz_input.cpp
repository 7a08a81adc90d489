// What the keyboard sends, with end of input anywhere: the VID/PID line, the whole program
// from start-up through the menu keys to the program-flash question, against a healthy gauge
// in the mode the input picks. A run must end (libFuzzer's time-out catches a spin) and must
// end with the exit code the input calls for.
#include <cstring>
#include <string>

#include "app/startup.h"
#include "app/vidpid.h"
#include "core/session.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> Word(uint16_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
}

// A row answer: the count byte 32, then 32 bytes that differ from row to row.
std::vector<uint8_t> Row(uint16_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length, 0);
  if (!bytes.empty()) bytes[0] = 32;
  for (size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 3);
  return bytes;
}

// A gauge that answers every command of its mode sensibly.
void HealthyGauge(uint8_t pick) {
  const int mode = pick % 4;
  fake::Fake().onRead = [mode](uint8_t command, uint16_t length) -> fake::GaugeReply {
    switch (command) {
      case 0x0D:
        return {Word(mode == 1 ? 0x9002 : mode == 2 ? 0x0502 : 87)};
      case 0x72:
        return {Word(mode == 3 ? 0x1111 : 0x0000)};
      case 0x20:
        return {{4, 'S', 'O', 'N', 'Y', 0}};
      case 0x03:
      case 0x0C:
      case 0x43:
        return {Row(length, command)};
      default:
        return {Word(3900)};
    }
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Cursor in(data, size);
  const uint8_t what = in.Byte();
  const uint8_t mode = in.Byte();
  const uint8_t missing = in.Byte();  // device counts of 0 before the bridge is found
  std::vector<uint8_t> keys = in.Rest();

  if (what % 2 == 0) {
    // The line as typed, up to its first zero byte.
    std::string line(keys.begin(), keys.end());
    line = line.c_str();
    unsigned short vid = 1, pid = 1;
    ParseVidPid(line.c_str(), &vid, &pid);
    fuzz::ProgramRun run(keys);
    const bool entered = EnterVidPid();
    if (entered != !keys.empty()) fuzz::Fail("EnterVidPid misread the end of input");
    return 0;
  }

  fuzz::ProgramRun run(keys);
  fake::Bridge& bridge = fake::Fake();
  for (int i = 0; i < missing % 8; ++i) bridge.numDevicesQueue.push_back(0);
  if (missing & 0x80) bridge.numDevices = 0;  // never found: ends at the end of input
  HealthyGauge(mode);
  // An EEPROM-WR.bin of the mode's size for key W.
  fuzz::WriteFile("EEPROM-WR.bin", std::string(mode % 4 == 1 ? 8192 : 2048, '\x5A'));

  const int code = RunProgram();
  if (code != 0 && code != 1)
    fuzz::Fail("the program ended with an exit code it has no reason for");
  if (code == 1 && bridge.Count("HidSmbus_Open") != 0)
    fuzz::Fail("exit code 1 after the bridge was found");
  return 0;
}
