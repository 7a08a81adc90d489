// brennolt-image: what the image files of brennolt hold and what differs between two of them.
// It only reads files; it never touches a bridge or a pack. Everything goes to the console
// shim's streams (con::Out, con::Err), so tests capture it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/crc32.h"

// What an image is, told by its size alone (image files have no header).
struct ImageKind {
  const char* name;  // "bq9000 data flash", ..., "not an image of these gauges"
  uint32_t base;     // flash address of the first byte (0 when not an image)
};
ImageKind KindOfSize(size_t size);

// How many rows of 32 bytes a file of `size` bytes holds, a short last row counted, as info
// and diff both say it: "4 rows", with rowSize "4 rows of 32 bytes", and after either
// " (the last of 4 bytes)" when the last row is short.
std::string RowCount(size_t size, bool rowSize);

// Prints every row that differs between A and B (same size), the map of all rows and
// "%d of %d rows differ"; returns the number of differing rows. With colour the changed bytes
// are coloured, otherwise marked by a line of ^ under them.
int PrintImageDiff(const char* nameA, std::span<const uint8_t> a, const char* nameB,
                   std::span<const uint8_t> b, bool colour);

// The whole program: arguments as main gets them; returns the exit code (0, 1 differ, 2 error).
int RunImageTool(int argc, const char* const* argv);
