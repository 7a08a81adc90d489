// brennolt-image's commands, its file reading and its one-line errors.
#include "image/image_tool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/gauge_codes.h"
#include "platform/console.h"

#ifndef BRENNOLT_VERSION
#error "BRENNOLT_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// The image files' rows, as the flash commands read and write them.
constexpr size_t kRowBytes = kRowSize;

constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kTrouble = 2;
// diff holds both files whole: far more than any gauge's image, far less than a machine's memory.
constexpr size_t kMaxDiffBytes = 16u << 20;

constexpr const char* kUsage =
    "Usage: brennolt-image info FILE...\n"
    "       brennolt-image diff A B\n"
    "       brennolt-image --help | --version\n"
    "\n"
    "Shows what the image files of brennolt (EEPROM.bin, PROGRAM.bin, EEPROM-BACKUP.bin,\n"
    "EEPROM-WR.bin) hold and what differs between two of them, for example what W would\n"
    "change: brennolt-image diff EEPROM.bin EEPROM-WR.bin. It only reads files.\n"
    "\n"
    "  info FILE...  size, kind (by size), rows, rows erased (all 0xFF) and all 0x00,\n"
    "                and the CRC-32 (as crc32 prints it) of each file\n"
    "  diff A B      each row that differs, with its flash address and both rows in hex,\n"
    "                then a map of all rows (. same, # differs, 64 rows a line);\n"
    "                exit status 0 when equal, 1 when they differ, 2 on trouble (like cmp)\n"
    "\n"
    "Details: man brennolt-image, and the README.\n";

int Usage() {
  std::fputs(kUsage, con::Err());
  return kTrouble;
}

void Error(const std::string& line) {
  std::fprintf(con::Err(), "brennolt-image: %s\n", line.c_str());
}

// Opens NAME for reading if it is a regular file; otherwise says why not, naming it.
FILE* OpenImage(const char* name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(name), ec);
  if (status.type() == fs::file_type::not_found) {
    Error(std::string(name) + ": no such file");
    return nullptr;
  }
  if (ec) {
    Error(std::string(name) + ": cannot be read (" + ec.message() + ")");
    return nullptr;
  }
  if (status.type() == fs::file_type::directory) {
    Error(std::string(name) + ": is a directory, not an image file");
    return nullptr;
  }
  if (status.type() != fs::file_type::regular) {
    Error(std::string(name) + ": not a regular file");
    return nullptr;
  }
  errno = 0;
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    Error(std::string(name) + ": cannot be read (" +
          (errno != 0 ? std::strerror(errno) : "cannot open") + ")");
  }
  return file;
}

// Reads up to `room` bytes; false (and the error shown) when the read failed.
bool ReadSome(FILE* file, const char* name, uint8_t* into, size_t room, size_t& got) {
  got = 0;
  while (got < room) {
    const size_t n = std::fread(into + got, 1, room - got, file);
    got += n;
    if (n == 0) break;
  }
  if (std::ferror(file)) {
    Error(std::string(name) + ": read error (" + std::strerror(errno) + ")");
    return false;
  }
  return true;
}

// The whole of NAME into bytes; false (error shown) when it cannot be read or is too large.
bool ReadWhole(const char* name, std::vector<uint8_t>& bytes) {
  FILE* file = OpenImage(name);
  if (file == nullptr) return false;
  // In pieces, so that a file far larger than any image is refused without being held.
  std::array<uint8_t, 16 * 1024> piece;
  bytes.clear();
  bool ok = true;
  for (;;) {
    size_t got = 0;
    ok = ReadSome(file, name, piece.data(), piece.size(), got);
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    if (!ok || got < piece.size() || bytes.size() > kMaxDiffBytes) break;
  }
  std::fclose(file);
  if (!ok) return false;
  if (bytes.size() > kMaxDiffBytes) {
    Error(std::string(name) + ": larger than " + std::to_string(kMaxDiffBytes) +
          " bytes, not an image file");
    return false;
  }
  return true;
}

// info of one file, read in pieces so that any size works.
bool Info(const char* name) {
  FILE* file = OpenImage(name);
  if (file == nullptr) return false;
  std::vector<uint8_t> piece(kRowBytes * 2048);
  size_t size = 0;
  size_t erased = 0;
  size_t zeros = 0;
  uint32_t crc = 0;
  bool ok = true;
  for (;;) {
    size_t got = 0;
    if (!ReadSome(file, name, piece.data(), piece.size(), got)) {
      ok = false;
      break;
    }
    crc = Crc32(std::span<const uint8_t>(piece.data(), got), crc);
    // Pieces hold whole rows, so only the file's last row can be short; it counts as a row,
    // as diff compares and maps it.
    for (size_t start = 0; start < got; start += kRowBytes) {
      const uint8_t* row = piece.data() + start;
      const size_t length = std::min(kRowBytes, got - start);
      bool allFF = true;
      bool all00 = true;
      for (size_t i = 0; i < length; ++i) {
        allFF = allFF && row[i] == 0xFF;
        all00 = all00 && row[i] == 0x00;
      }
      erased += allFF ? 1 : 0;
      zeros += all00 ? 1 : 0;
    }
    size += got;
    if (got < piece.size()) break;
  }
  std::fclose(file);
  if (!ok) return false;

  FILE* out = con::Out();
  std::fprintf(out, "%s: %zu bytes, %s, %s", name, size, KindOfSize(size).name,
               RowCount(size, false).c_str());
  std::fprintf(out, ", %zu erased (all 0xFF), %zu all 0x00, CRC-32 %08lx\n", erased, zeros,
               static_cast<unsigned long>(crc));
  return true;
}

int Diff(const char* nameA, const char* nameB) {
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  if (!ReadWhole(nameA, a) || !ReadWhole(nameB, b)) return kTrouble;
  if (a.size() != b.size()) {
    Error(std::string(nameA) + " (" + std::to_string(a.size()) + " bytes) and " + nameB + " (" +
          std::to_string(b.size()) + " bytes) differ in size; not compared");
    return kTrouble;
  }
  const int differing = PrintImageDiff(nameA, a, nameB, b, con::ColoursShown());
  return differing == 0 ? kSame : kDiffer;
}

// Output that could not be written (a full disk, a closed pipe) is trouble, as for cmp.
int Finish(int code) {
  if (std::fflush(con::Out()) != 0 || std::ferror(con::Out())) {
    Error("standard output: write error");
    return kTrouble;
  }
  return code;
}

}  // namespace

ImageKind KindOfSize(size_t size) {
  if (size == kDataFlashSize9000) return {"bq9000 data flash", kDataFlashBase};
  if (size == kDataFlashSize80xx) return {"bq8030/bq8050 data flash", kDataFlashBase};
  if (size == kProgramFlashEnd + 1) return {"bq9000 program flash", 0};
  return {"not an image of these gauges", 0};
}

std::string RowCount(size_t size, bool rowSize) {
  const size_t rows = (size + kRowBytes - 1) / kRowBytes;
  std::string text = std::to_string(rows) + " rows";
  if (rowSize) text += " of " + std::to_string(kRowBytes) + " bytes";
  if (size % kRowBytes != 0) {
    text += " (the last of " + std::to_string(size % kRowBytes) + " bytes)";
  }
  return text;
}

int RunImageTool(int argc, const char* const* argv) {
  // "--" ends the options: what follows it is a command or a file name, even when it begins
  // with '-' (a file called "--help" can be looked at).
  std::vector<std::string> args;
  bool optionsEnded = false;
  bool firstIsOperand = false;
  for (int i = 1; i < argc; ++i) {
    if (!optionsEnded && std::string(argv[i]) == "--") {
      optionsEnded = true;
      firstIsOperand = args.empty();
      continue;
    }
    args.emplace_back(argv[i]);
  }
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (args.size() == 1 && !firstIsOperand && command == "--help") {
    std::fputs(kUsage, con::Out());
    return Finish(kSame);
  }
  if (args.size() == 1 && !firstIsOperand && command == "--version") {
    std::fprintf(con::Out(), "brennolt-image %s\n", BRENNOLT_VERSION);
    return Finish(kSame);
  }
  if (command == "info" && args.size() >= 2) {
    bool allRead = true;
    for (size_t i = 1; i < args.size(); ++i) allRead = Info(args[i].c_str()) && allRead;
    return Finish(allRead ? kSame : kTrouble);
  }
  if (command == "diff" && args.size() == 3) {
    return Finish(Diff(args[1].c_str(), args[2].c_str()));
  }
  return Usage();
}
