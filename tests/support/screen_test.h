// Fixture for tests of the program's screens: a fresh GaugeSession and fake bridge, the
// virtual clock, and the console's streams captured with colours shown as "<n>" markers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // What the program will read from standard input.
  void SetInput(const std::string& text);
  // Everything printed to standard output (or error) since the start or the last ClearOutput.
  std::string Output();
  std::string ErrOutput();
  void ClearOutput();

 private:
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  FILE* in_ = nullptr;
};

// Reads a whole stream from its start.
std::string ReadStream(FILE* stream);
