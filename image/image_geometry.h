// The flash geometry the image files follow, in one place (the gauge's own header will hold it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace image_geometry {
constexpr size_t kRowSize = 32;
constexpr uint32_t kDataFlashBase = 0x4000;
constexpr size_t kBq9000DataFlashSize = 8192;
constexpr size_t kBq80xxDataFlashSize = 2048;
constexpr size_t kBq9000ProgramFlashSize = 57344;
}  // namespace image_geometry
