// A gauge behind the fake bridge for the flash commands: Boot ROM (bq9000 or bq80xx) or
// calibration mode, with flash that behaves like flash (erase sets 0xFF, a write only clears
// bits), faults to inject, and a fresh temporary working directory per test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/session.h"
#include "tests/support/screen_test.h"

struct FlashGauge {
  uint16_t version = 0x9002;     // answer of 0x0D
  uint16_t calibration = 0;      // answer of 0x72
  std::vector<uint8_t> data;     // data flash from 0x4000
  std::vector<uint8_t> program;  // program flash from 0
  uint16_t dataAddress = 0;
  uint16_t programAddress = 0;
  uint16_t rowAddress = 0;  // calibration-mode row address (command 0x40)
  int erases = 0;
  int exits = 0;

  // Faults. A write or read the predicate names is not acknowledged on the bus.
  std::function<bool(const std::vector<uint8_t>&)> nackWrite;
  std::function<bool(uint8_t command, uint16_t address)> nackRead;
  int stuckRow = -1;                      // this data row keeps bit 0 of byte 0 set
  std::function<int(int row)> rowLength;  // calibration block length per row (32 by default)

  void Attach();  // answers the fake bridge's reads and writes
};

// Contents that differ from row to row and are neither all 0x00 nor all 0xFF.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed);

// The fixture: ScreenTest, a gauge attached to the fake, and a fresh working directory.
class FlashTest : public ScreenTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The gauge in a Boot ROM of the given mode (sets the session as detection would).
  void BootRom(GaugeMode mode);

  FlashGauge gauge;

 private:
  std::string home_;
  std::string dir_;
};

std::string ReadFile(const std::string& name);
void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& name, const std::string& bytes);
bool Exists(const std::string& name);
std::vector<uint8_t> Bytes(const std::string& text);
// The pauses the program asked for, in order.
std::vector<uint32_t> Sleeps();
// How often needle occurs in haystack.
size_t Occurrences(const std::string& haystack, const std::string& needle);
// Output with the "<n>" colour markers taken out.
std::string Plain(const std::string& text);
// A rule of n dashes.
std::string Rule(int n);

#ifndef _WIN32
// Runs command in a child process whose files may grow to at most limitBytes, with SIGXFSZ
// ignored, so a write past the limit fails as it does on a full disk. keys is its standard
// input; its screen (with colour markers) is kept in memory, so the limit is for the image
// files alone, and returned. The limit never reaches the test process.
std::string RunWithFileSizeLimit(size_t limitBytes, const std::string& keys, void (*command)());
#endif
