// The diff of two images: each differing row as two hex lines per half row, then a map of rows.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/gauge_codes.h"
#include "image/image_tool.h"
#include "platform/console.h"

namespace {

// The image files' rows, as the flash commands read and write them.
constexpr size_t kRowBytes = kRowSize;

constexpr size_t kBytesPerLine = 16;
constexpr size_t kMapRowsPerLine = 64;
// Console attributes: plain text (the terminal's own colour, as on the screens), and the
// changed bytes of A (removed) and B (added).
constexpr uint16_t kPlain = 15;
constexpr uint16_t kOldBytes = 12;
constexpr uint16_t kNewBytes = 10;

void Colour(uint16_t attribute) {
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

// Hex digits an address needs, at least four, so that every line of a diff lines up.
int AddressDigits(uint32_t base, size_t size) {
  uint64_t last = base + (size == 0 ? 0 : size - 1);
  int digits = 4;
  while (digits < 16 && (last >> (4 * digits)) != 0) ++digits;
  return digits;
}

// One line of up to 16 bytes of one image; the bytes that differ from the other image in colour.
void PrintBytes(FILE* out, char label, uint32_t address, int digits, const uint8_t* mine,
                const uint8_t* other, size_t count, bool colour, uint16_t changed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::fprintf(out, "  %c %0*lx:", label, digits, static_cast<unsigned long>(address));
  for (size_t i = 0; i < count; ++i) {
    const bool differs = mine[i] != other[i];
    const char text[4] = {' ', kHex[mine[i] >> 4], kHex[mine[i] & 0x0F], '\0'};
    if (colour && differs) {
      std::fputc(' ', out);
      Colour(changed);
      std::fputs(text + 1, out);
      Colour(kPlain);
    } else {
      std::fputs(text, out);
    }
  }
  std::fputc('\n', out);
}

// The ^ line under the bytes that differ; nothing when the half row is the same.
void PrintMarks(FILE* out, int digits, const uint8_t* a, const uint8_t* b, size_t count) {
  size_t last = count;
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) last = i;
  }
  if (last == count) return;
  std::fprintf(out, "%*s", 5 + digits, "");
  for (size_t i = 0; i <= last; ++i) std::fputs(a[i] != b[i] ? " ^^" : "   ", out);
  std::fputc('\n', out);
}

void PrintRow(FILE* out, size_t row, uint32_t address, int digits, const uint8_t* a,
              const uint8_t* b, size_t length, bool colour) {
  std::fprintf(out, "row %zu at 0x%0*lx\n", row, digits, static_cast<unsigned long>(address));
  for (size_t start = 0; start < length; start += kBytesPerLine) {
    const size_t count = std::min(kBytesPerLine, length - start);
    const uint32_t at = address + static_cast<uint32_t>(start);
    PrintBytes(out, 'A', at, digits, a + start, b + start, count, colour, kOldBytes);
    PrintBytes(out, 'B', at, digits, b + start, a + start, count, colour, kNewBytes);
    if (!colour) PrintMarks(out, digits, a + start, b + start, count);
  }
}

}  // namespace

int PrintImageDiff(const char* nameA, std::span<const uint8_t> a, const char* nameB,
                   std::span<const uint8_t> b, bool colour) {
  FILE* out = con::Out();
  // Only what both hold is compared; the caller refuses images of different sizes.
  const size_t size = std::min(a.size(), b.size());
  const ImageKind kind = KindOfSize(size);
  const size_t rows = (size + kRowBytes - 1) / kRowBytes;
  const int digits = AddressDigits(kind.base, size);

  std::fprintf(out, "A: %s\nB: %s\n", nameA, nameB);
  std::fprintf(out, "%zu bytes each, %s, %s\n", size, kind.name, RowCount(size, true).c_str());

  std::vector<bool> differs(rows, false);
  int differing = 0;
  for (size_t row = 0; row < rows; ++row) {
    const size_t start = row * kRowBytes;
    const size_t length = std::min(kRowBytes, size - start);
    if (std::equal(a.begin() + start, a.begin() + start + length, b.begin() + start)) continue;
    differs[row] = true;
    ++differing;
    std::fputc('\n', out);
    PrintRow(out, row, kind.base + static_cast<uint32_t>(start), digits, a.data() + start,
             b.data() + start, length, colour);
  }

  std::fprintf(out, "\nmap of the rows, %zu a line (. same, # differs):\n", kMapRowsPerLine);
  for (size_t row = 0; row < rows; row += kMapRowsPerLine) {
    const uint32_t address = kind.base + static_cast<uint32_t>(row * kRowBytes);
    std::fprintf(out, "  0x%0*lx ", digits, static_cast<unsigned long>(address));
    for (size_t r = row; r < std::min(rows, row + kMapRowsPerLine); ++r) {
      std::fputc(differs[r] ? '#' : '.', out);
    }
    std::fputc('\n', out);
  }
  std::fprintf(out, "%d of %zu rows differ\n", differing, rows);
  return differing;
}
