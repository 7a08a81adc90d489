// A gauge behind the fake bridge that answers the mode probes: the 0x0D word, the 0x72 word
// and the manufacturer name, pass by pass (a pass starts with its 0x0D read; the last pass's
// answers repeat). Every other read answers zeros.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/fake/fake_hidsmbus.h"

struct PassAnswers {
  uint16_t version;
  uint16_t probe = 0x0000;
  std::string name = "SANYO";
  int nameLength = -1;  // the block's length byte; -1: the name's size
};

class GaugeModel {
 public:
  GaugeModel(std::initializer_list<PassAnswers> passes)
      : GaugeModel(std::vector<PassAnswers>(passes)) {}
  explicit GaugeModel(std::vector<PassAnswers> passes) : passes_(std::move(passes)) {
    fake::Fake().onRead = [this](uint8_t command, uint16_t length) {
      return Answer(command, length);
    };
  }
  GaugeModel(const GaugeModel&) = delete;
  GaugeModel& operator=(const GaugeModel&) = delete;
  ~GaugeModel() { fake::Fake().onRead = nullptr; }

 private:
  fake::GaugeReply Answer(uint8_t command, uint16_t) {
    if (command == 0x0D && pass_ + 1 < static_cast<int>(passes_.size())) ++pass_;
    const PassAnswers& now = passes_[static_cast<size_t>(pass_ < 0 ? 0 : pass_)];
    switch (command) {
      case 0x0D:
        return {{static_cast<uint8_t>(now.version), static_cast<uint8_t>(now.version >> 8)}};
      case 0x72:
        return {{static_cast<uint8_t>(now.probe), static_cast<uint8_t>(now.probe >> 8)}};
      case 0x20: {
        std::vector<uint8_t> block{static_cast<uint8_t>(
            now.nameLength >= 0 ? now.nameLength : static_cast<int>(now.name.size()))};
        block.insert(block.end(), now.name.begin(), now.name.end());
        return {block};
      }
      default:
        return {{}};
    }
  }

  std::vector<PassAnswers> passes_;
  int pass_ = -1;
};
