// The packs of the bench: a 4-cell Li-ion laptop pack's fixed readings, the images a fresh
// pack's flash holds, and the gauge model of each family.
#pragma once

#include <memory>
#include <vector>

#include "sim/gauge_model.h"

PackValues PackValuesFor(GaugeFamily family);

size_t DataFlashSize(GaugeFamily family);     // 8192 or 2048
size_t ProgramFlashSize(GaugeFamily family);  // 57344 for the bq9000, else 0

// The same images on every run.
std::vector<uint8_t> FreshDataFlash(GaugeFamily family);
std::vector<uint8_t> FreshProgramFlash(GaugeFamily family);

// A gauge of the family, starting in mode, over the given flash contents (empty: a fresh pack).
std::unique_ptr<GaugeModel> MakeGauge(GaugeFamily family, GaugeRunMode mode, GaugeFaults faults,
                                      std::vector<uint8_t> dataFlash = {},
                                      std::vector<uint8_t> programFlash = {});
