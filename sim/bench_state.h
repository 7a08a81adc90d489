// The pack's flash kept across runs: raw images in the state directory,
// "<family>-data.bin" (the layout of EEPROM.bin) and "bq9000-program.bin" (that of PROGRAM.bin).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/gauge_model.h"

std::string DataImagePath(const std::string& dir, GaugeFamily family);
std::string ProgramImagePath(const std::string& dir);

// Creates the directory if missing and loads the family's images into data and program; a
// missing file leaves its vector empty (a fresh pack). False when the directory cannot be
// made or written, or a file cannot be read or has the wrong size.
bool LoadBenchState(const std::string& dir, GaugeFamily family, std::vector<uint8_t>& data,
                    std::vector<uint8_t>& program);

// Writes the image whole to a temporary file beside path and renames it over path, so the
// file holds either the old image or the new one. False on any failure (the
// temporary file is then removed).
bool SaveImage(const std::string& path, const std::vector<uint8_t>& image);
