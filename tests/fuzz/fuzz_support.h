// What every fuzz target shares: a cursor over the input bytes, a program reset to its
// starting state for each input, the console's streams in memory, and a scratch working
// directory for the image files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz {

// Hands out the input bytes in order; past the end it answers the given default, so a short
// input still runs the program to its end.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte(uint8_t fallback = 0) { return Empty() ? fallback : data_[at_++]; }
  uint16_t Word(uint16_t fallback = 0) {
    if (Empty() || size_ - at_ < 2) return fallback;
    uint16_t w = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return w;
  }
  std::vector<uint8_t> Take(size_t n) {
    size_t k = Empty() ? 0 : std::min(n, size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + k);
    at_ += k;
    return out;
  }
  // Everything not taken yet.
  std::vector<uint8_t> Rest() { return Take(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Session record, fake bridge and virtual clock as at program start; the console reads
// `input` and prints into memory. Undone by the destructor.
class ProgramRun {
 public:
  explicit ProgramRun(const std::vector<uint8_t>& input);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // What the program printed on standard output so far.
  std::string Output();

 private:
  std::vector<uint8_t> input_;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  char* outText_ = nullptr;
  size_t outSize_ = 0;
};

// Moves into a fresh directory of its own, once per process (image files land there).
void EnterScratchDir();

// Files of the scratch directory.
bool ReadFile(const char* name, std::string& bytes);
void WriteFile(const char* name, const std::string& bytes);
void RemovePath(const char* name);

// Stops the run with a message when an invariant does not hold: the fuzzer reports it as a
// crash with this input.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz
