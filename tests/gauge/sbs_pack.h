// A smart-battery pack behind the fake bridge, answering reads by SBS command, and a view of
// the captured screen as the user sees it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/fake/fake_hidsmbus.h"

namespace gauge_test {

// The colour in force for each piece: a run of colour changes with no text between them
// shows only as its last one.
inline std::string Visible(const std::string& output) {
  static const std::regex kOverridden(R"((<\d+>)+(<\d+>))");
  return std::regex_replace(output, kOverridden, "$2");
}

inline std::vector<uint8_t> SbsString(const std::string& text) {
  // Sized once and filled: GCC 12's -Warray-bounds misreads an insert after a one-byte start.
  std::vector<uint8_t> bytes(1 + text.size());
  bytes[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

// A 4-cell Li-ion laptop pack in firmware mode.
struct Pack {
  std::map<uint8_t, uint16_t> words = {
      {0x03, 0x6001},  // BatteryMode: ChgM, AM, ICC; capacities in mAh
      {0x08, 2982},    // 25.05 C
      {0x09, 15890},  {0x0A, 0xFF38}, {0x0C, 2},     {0x0D, 87},     {0x0E, 82},
      {0x0F, 3587},   {0x10, 4123},   {0x14, 2000},  {0x15, 16800},  {0x16, 0x00C0},
      {0x17, 87},     {0x18, 4400},   {0x19, 14400}, {0x1A, 0x0031}, {0x1B, 0x4EF7},
      {0x1C, 0x1A2B}, {0x3C, 3972},   {0x3D, 3975},  {0x3E, 3970},   {0x3F, 3973},
  };
  // Whole answers of the block commands, count byte first.
  std::map<uint8_t, std::vector<uint8_t>> blocks = {
      {0x20, SbsString("SANYO")},
      {0x21, SbsString("DELL J1KND")},
      {0x22, SbsString("LION")},
  };

  // Block 0x23 carries the same cells as 0x3C..0x3F unless a test sets it apart.
  std::vector<uint8_t> CellBlock() const {
    if (blocks.count(0x23)) return blocks.at(0x23);
    std::vector<uint8_t> bytes = {14, 0x11, 0x22, 0x33, 0x44};
    for (uint8_t cmd = 0x3C; cmd <= 0x3F; ++cmd) {
      uint16_t mv = words.at(cmd);
      bytes.push_back(static_cast<uint8_t>(mv));
      bytes.push_back(static_cast<uint8_t>(mv >> 8));
    }
    bytes.push_back(0x55);
    bytes.push_back(0x66);
    return bytes;
  }

  fake::GaugeReply Answer(uint8_t command, uint16_t /*length*/) const {
    if (command == 0x23) return {CellBlock()};
    auto block = blocks.find(command);
    if (block != blocks.end()) return {block->second};
    auto word = words.find(command);
    if (word != words.end())
      return {{static_cast<uint8_t>(word->second), static_cast<uint8_t>(word->second >> 8)}};
    return {{}};
  }

  // The fake keeps a copy, so later changes to this Pack need another Install().
  void Install() const {
    Pack copy = *this;
    fake::Fake().onRead = [copy](uint8_t command, uint16_t length) {
      return copy.Answer(command, length);
    };
  }
};

}  // namespace gauge_test
