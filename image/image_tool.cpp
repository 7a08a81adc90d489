// brennolt-image's commands, its file reading and its one-line errors.
#include "image/image_tool.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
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
    "       brennolt-image --help | --version\n";

constexpr const char* kDescription =
    "Shows what the image files of brennolt (EEPROM.bin, PROGRAM.bin, EEPROM-BACKUP.bin,\n"
    "EEPROM-WR.bin) hold and what differs between two of them, for example what W would\n"
    "change: brennolt-image diff EEPROM.bin EEPROM-WR.bin. It only reads files.";

constexpr const char* kInfoSummary =
    "size, kind (by size), rows, rows erased (all 0xFF) and\n"
    "all 0x00, and the CRC-32 (as crc32 prints it) of each file";
constexpr const char* kDiffSummary =
    "each row that differs, with its flash address and both\n"
    "rows in hex, then a map of all rows (. same, # differs,\n"
    "64 rows a line)";

constexpr const char* kFooter =
    "Exit status: 0 done (diff: the images are equal), 1 diff: the images differ,\n"
    "2 trouble (a file cannot be read, sizes differ, usage), like cmp.\n"
    "\n"
    "Details: man brennolt-image, and the README.";

void Error(const std::string& line) {
  std::fprintf(con::Err(), "brennolt-image: %s\n", line.c_str());
}

// A usage error: the one line that names it and the hint, as brennolt gives them.
int UsageError(const std::string& what) {
  Error(what);
  std::fputs("Try 'brennolt-image --help' for more information.\n", con::Err());
  return kTrouble;
}

// The usage lines first, then what the program or the command does; the options' and commands'
// lines are CLI11's.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    label("SUBCOMMAND", "COMMAND");
    label("Positionals", "Files");
    column_width(16);
  }
  std::string make_description(const CLI::App*) const override { return {}; }
  std::string make_usage(const CLI::App* app, std::string) const override {
    const std::string usage = app->get_parent() == nullptr ? std::string(kUsage)
                              : app->get_name() == "info"  ? "Usage: brennolt-image info FILE...\n"
                                                           : "Usage: brennolt-image diff A B\n";
    return usage + "\n" + app->get_description() + "\n";
  }
};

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

// --help and --version: CLI11 writes the text, to standard output, and the tool ends with 0.
int PrintHelpOrVersion(const CLI::App& app, const CLI::ParseError& call) {
  std::ostringstream out;
  std::ostringstream err;
  app.exit(call, out, err);
  std::fputs(out.str().c_str(), con::Out());
  return Finish(kSame);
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
  std::vector<std::string> files;
  std::string nameA;
  std::string nameB;
  CLI::App app{kDescription, "brennolt-image"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "show this text (per command: brennolt-image COMMAND --help)");
  app.set_version_flag("-V,--version", "brennolt-image " BRENNOLT_VERSION, "show the version");
  // What nothing takes stays over, so that the one line below can name it.
  app.allow_extras();
  app.fallthrough();
  app.require_subcommand(0, 1);
  CLI::App* info = app.add_subcommand("info", kInfoSummary);
  info->add_option("FILE", files, "the image files")->type_name("");
  CLI::App* diff = app.add_subcommand("diff", kDiffSummary);
  diff->add_option("A", nameA, "the first image file")->type_name("");
  diff->add_option("B", nameB, "the second, of the same size")->type_name("");
  for (CLI::App* command : {info, diff}) {
    command->group("Commands");
    command->set_help_flag("-h,--help", "show this text");
    command->allow_extras();
  }
  app.footer(kFooter);

  if (argc <= 1) {
    std::fputs(app.help().c_str(), con::Err());
    return kTrouble;
  }
  // "--" ends the options: what follows it is files, even a file called "-x" or "--help".
  // CLI11 gets what comes before it; a "--" before the command leaves the command a command.
  std::vector<const char*> args(argv, argv + 1);
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    if (!optionsEnded && std::string(argv[i]) == "--") {
      optionsEnded = true;
      if (i == 1) {
        if (argc == 2) return UsageError("no command given");
        const std::string command = argv[++i];
        if (command != "info" && command != "diff") {
          return UsageError("unknown command '" + command + "'");
        }
        args.push_back(argv[i]);
      }
    } else if (optionsEnded) {
      operands.emplace_back(argv[i]);
    } else {
      args.push_back(argv[i]);
    }
  }

  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp& e) {
    return PrintHelpOrVersion(app, e);
  } catch (const CLI::CallForVersion& e) {
    return PrintHelpOrVersion(app, e);
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }

  // What no option or command took: the first of it is named.
  const std::vector<std::string> extras = app.remaining(true);
  if (!extras.empty()) {
    const std::string& first = extras.front();
    if (first.size() > 1 && first[0] == '-') return UsageError("unknown option '" + first + "'");
    if (app.get_subcommands().empty()) return UsageError("unknown command '" + first + "'");
    return UsageError("unexpected argument '" + first + "'");
  }
  if (app.got_subcommand(info)) {
    files.insert(files.end(), operands.begin(), operands.end());
    if (files.empty()) return UsageError("info needs at least one FILE");
    bool allRead = true;
    for (const std::string& name : files) allRead = Info(name.c_str()) && allRead;
    return Finish(allRead ? kSame : kTrouble);
  }
  if (app.got_subcommand(diff)) {
    std::vector<std::string> pair;
    if (diff->count("A") != 0) pair.push_back(nameA);
    if (diff->count("B") != 0) pair.push_back(nameB);
    pair.insert(pair.end(), operands.begin(), operands.end());
    if (pair.size() < 2) return UsageError("diff needs two files, A and B");
    if (pair.size() > 2) return UsageError("unexpected argument '" + pair[2] + "'");
    return Finish(Diff(pair[0].c_str(), pair[1].c_str()));
  }
  if (!operands.empty()) return UsageError("unknown command '" + operands.front() + "'");
  return UsageError("no command given");
}
