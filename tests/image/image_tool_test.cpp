// brennolt-image over real files: diff by a table of image pairs, info by a table of files,
// and the errors that must name the file and exit 2.
#include "image/image_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/screen_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A recognisable image: byte i holds i * 7 + 3, so no row is erased or all 0x00.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  // Byte 64 is 64 × 7 + 3 = 451, which wraps to 0xc3, and byte 65 is 0xca: the first bytes of row
  // 2 in the byte-for-byte diff.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Every test runs in a directory of its own, created in SetUp and removed with everything in it in
// TearDown. ScreenTest captures standard output and standard error.
class ImageToolTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // ctest runs each test in a process of its own, two at a time, and the sanitizers' allocator
    // gives every process the same addresses: the directory is named by the test and a random
    // number, never by an address.
    dir_ = fs::temp_directory_path() /
           ("brennolt-image-test-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device{}()));
    // Removes any directory of the same name left behind before creating it empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ScreenTest::TearDown();
  }

  // Creates or overwrites the file. If the file cannot be opened, the expectation fails but the
  // path is still returned, so later steps go on and report the file as missing. Empty bytes give
  // an empty file.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  // argv[0] is the program's name, as from a shell. The pointers in argv point into args, which
  // lives until RunImageTool returns.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "brennolt-image");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return RunImageTool(static_cast<int>(argv.size()), argv.data());
  }

  // The search starts at size - 2 so that the last line's own newline is skipped, and the line is
  // returned with its newline: "a\nb\n" gives "b\n".
  static std::string LastLine(const std::string& text) {
    if (text.empty()) return "";
    const size_t start = text.find_last_of('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
  }
  // The map's lines: those that follow its heading, up to the closing count.
  static std::vector<std::string> MapLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = text.find("(. same, # differs):\n");
    if (at == std::string::npos) return lines;
    at = text.find('\n', at) + 1;
    while (at < text.size() && text.compare(at, 4, "  0x") == 0) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  fs::path dir_;
};

// code is the expected exit status and lastLine the closing count line. mapLines is how many map
// lines there are, and firstMapLine the text of the first.
struct PairCase {
  const char* what;
  size_t size;
  std::function<void(Bytes& a, Bytes& b)> change;
  int code;
  const char* lastLine;
  std::vector<const char*> rowHeads;  // the "row N at ADDRESS" lines, in order
  size_t mapLines;
  const char* firstMapLine;
};

// The size chooses the kind and base address. 8192 bytes is 256 rows from 0x4000, four map lines
// of 64; 2048 bytes is 64 rows, one line; 57344 bytes is 1792 program rows from 0x0000, 28 lines.
// 40 bytes is no known image: it is mapped from 0x0000 and has two rows, the last short.
TEST_F(ImageToolTest, DiffOfImagePairs) {
  const std::string same64(64, '.');
  const PairCase cases[] = {
      {"equal bq9000 data flash",
       8192,
       [](Bytes&, Bytes&) {},
       0,
       "0 of 256 rows differ\n",
       {},
       4,
       "  0x4000 ................................................................"},
      {"first byte of a bq9000 data flash",
       8192,
       [](Bytes&, Bytes& b) { b[0] ^= 0x01; },
       1,
       "1 of 256 rows differ\n",
       {"row 0 at 0x4000"},
       4,
       "  0x4000 #..............................................................."},
      {"last byte of a bq8030/bq8050 data flash",
       2048,
       [](Bytes&, Bytes& b) { b[2047] = 0; },
       1,
       "1 of 64 rows differ\n",
       {"row 63 at 0x47e0"},
       1,
       "  0x4000 ...............................................................#"},
      {"first and last row of the program flash",
       57344,
       [](Bytes& a, Bytes& b) {
         // Byte 5 lies in row 0, and byte 57344 - 32 = 57312 = 0xdfe0 starts row 1791.
         a[5] = 0xFF;
         b[57344 - 32] ^= 0x80;
       },
       1,
       "2 of 1792 rows differ\n",
       {"row 0 at 0x0000", "row 1791 at 0xdfe0"},
       28,
       "  0x0000 #..............................................................."},
      {"erased against all 0x00: every row",
       2048,
       [](Bytes& a, Bytes& b) {
         // Every row differs, so rowHeads stays empty and only the count of row heads is checked.
         a.assign(a.size(), 0xFF);
         b.assign(b.size(), 0x00);
       },
       1,
       "64 of 64 rows differ\n",
       {},
       1,
       "  0x4000 ################################################################"},
      {"rows 64 and 127 of a bq9000: second map line",
       8192,
       [](Bytes& a, Bytes&) {
         // Byte 64 × 32 + 31 ends row 64 (at 0x4800), and byte 127 × 32 starts row 127 (at
         // 0x4fe0). Both are on the second map line, so the first line stays all dots.
         a[64 * 32 + 31] ^= 0xFF;
         a[127 * 32] ^= 0xFF;
       },
       1,
       "2 of 256 rows differ\n",
       {"row 64 at 0x4800", "row 127 at 0x4fe0"},
       4,
       "  0x4000 ................................................................"},
      {"not an image: the short last row",
       40,
       [](Bytes&, Bytes& b) { b[39] ^= 0x10; },
       1,
       "1 of 2 rows differ\n",
       {"row 1 at 0x0020"},
       1,
       "  0x0000 .#"},
      {"two empty files", 0, [](Bytes&, Bytes&) {}, 0, "0 of 0 rows differ\n", {}, 0, ""},
  };
  // The files are rewritten and the output cleared for each case; a diff must write nothing to
  // standard error.
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes a = Pattern(c.size);
    Bytes b = a;
    c.change(a, b);
    const std::string pathA = Write("a.bin", a);
    const std::string pathB = Write("b.bin", b);
    ClearOutput();
    const size_t errBefore = ErrOutput().size();
    EXPECT_EQ(Run({"diff", pathA, pathB}), c.code);
    const std::string out = Output();
    EXPECT_EQ(ErrOutput().size(), errBefore);
    EXPECT_EQ(out.rfind("A: " + pathA + "\nB: " + pathB + "\n", 0), 0u);
    EXPECT_EQ(LastLine(out), c.lastLine);
    std::vector<std::string> heads;
    // A row head is a line beginning "row ", found after a newline, so the "rows differ" count
    // line is not taken.
    for (size_t at = out.find("\nrow "); at != std::string::npos; at = out.find("\nrow ", at + 1)) {
      heads.push_back(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
    }
    // One block per differing row; where the case names them, exactly those.
    EXPECT_EQ(heads.size(), std::stoul(c.lastLine));
    if (!c.rowHeads.empty()) {
      EXPECT_EQ(heads, std::vector<std::string>(c.rowHeads.begin(), c.rowHeads.end()));
    }
    const std::vector<std::string> map = MapLines(out);
    EXPECT_EQ(map.size(), c.mapLines);
    // Every map line but the last holds 64 marks after its 9-character "  0xNNNN " lead.
    if (!map.empty()) {
      EXPECT_EQ(map[0], c.firstMapLine);
    }
    // Every map line but the last holds 64 rows.
    for (size_t i = 0; i + 1 < map.size(); ++i) EXPECT_EQ(map[i].size(), 9 + same64.size());
  }
}

// The whole text for one pair, byte for byte: the marks under the changed bytes, the half row
// that is the same printed without marks, and the map.
TEST_F(ImageToolTest, DiffShowsBothRowsAndMarksTheChangedBytes) {
  // Bytes 65 and 79 both lie in the first 16-byte half of row 2. Carets mark only their columns,
  // and the unchanged second half at 0x4050 gets no mark line.
  Bytes a = Pattern(2048);
  Bytes b = a;
  b[32 * 2 + 1] = 0xAA;
  b[32 * 2 + 15] = 0x00;
  const std::string pathA = Write("EEPROM.bin", a);
  const std::string pathB = Write("EEPROM-WR.bin", b);
  EXPECT_EQ(Run({"diff", pathA, pathB}), 1);
  EXPECT_EQ(Output(),
            "A: " + pathA + "\nB: " + pathB +
                "\n"
                "2048 bytes each, bq8030/bq8050 data flash, 64 rows of 32 bytes\n"
                "\n"
                "row 2 at 0x4040\n"
                "  A 4040: c3 ca d1 d8 df e6 ed f4 fb 02 09 10 17 1e 25 2c\n"
                "  B 4040: c3 aa d1 d8 df e6 ed f4 fb 02 09 10 17 1e 25 00\n"
                "             ^^                                        ^^\n"
                "  A 4050: 33 3a 41 48 4f 56 5d 64 6b 72 79 80 87 8e 95 9c\n"
                "  B 4050: 33 3a 41 48 4f 56 5d 64 6b 72 79 80 87 8e 95 9c\n"
                "\n"
                "map of the rows, 64 a line (. same, # differs):\n"
                "  0x4000 ..#.............................................................\n"
                "1 of 64 rows differ\n");
}

// With colour, each changed byte is wrapped in a colour: <12> on A's line and <10> on B's, then
// back to <15>. No caret line is printed.
TEST_F(ImageToolTest, OnATerminalTheChangedBytesAreColouredInsteadOfMarked) {
  Bytes a = Pattern(2048);
  Bytes b = a;
  b[32 * 2 + 1] = 0xAA;
  EXPECT_EQ(PrintImageDiff("A.bin", a, "B.bin", b, /*colour=*/true), 1);
  const std::string out = Output();
  EXPECT_NE(out.find("  A 4040: c3 <12>ca<15> d1"), std::string::npos) << out;
  EXPECT_NE(out.find("  B 4040: c3 <10>aa<15> d1"), std::string::npos) << out;
  EXPECT_EQ(out.find('^'), std::string::npos);
}

struct ErrorCase {
  const char* what;
  std::vector<std::string> args;  // "@name" stands for a file of the test's directory
  std::string error;              // all of standard error; "" for the usage
};

// A usage error's line and the hint that follows it.
std::string Refusal(const std::string& what) {
  // Every usage error is one line naming the problem, then the hint to run --help.
  return "brennolt-image: " + what + "\nTry 'brennolt-image --help' for more information.\n";
}

// Every case must exit 2 and print nothing to standard output. Its standard error is compared
// whole after "@name" is replaced by a real path.
TEST_F(ImageToolTest, ErrorsNameTheFileOrTheArgumentAndExitTwo) {
  Write("data.bin", Pattern(8192));
  Write("small.bin", Pattern(2048));
  fs::create_directories(Path("folder.bin"));
  const ErrorCase cases[] = {
      {"missing A",
       {"diff", "@absent.bin", "@data.bin"},
       "brennolt-image: @absent.bin: no such file\n"},
      {"missing B",
       {"diff", "@data.bin", "@absent.bin"},
       "brennolt-image: @absent.bin: no such file\n"},
      {"directory",
       {"diff", "@folder.bin", "@data.bin"},
       "brennolt-image: @folder.bin: is a directory, not an image file\n"},
      {"sizes differ",
       {"diff", "@data.bin", "@small.bin"},
       "brennolt-image: @data.bin (8192 bytes) and @small.bin (2048 bytes) differ in size; not "
       "compared\n"},
      {"info of a missing file",
       {"info", "@absent.bin"},
       "brennolt-image: @absent.bin: no such file\n"},
      {"no arguments at all", {}, ""},
      {"unknown command", {"cmp", "@data.bin", "@data.bin"}, Refusal("unknown command 'cmp'")},
      {"unknown command after --", {"--", "cmp"}, Refusal("unknown command 'cmp'")},
      {"--help after -- is no option", {"--", "--help"}, Refusal("unknown command '--help'")},
      {"-- alone", {"--"}, Refusal("no command given")},
      {"unknown option", {"--frobnicate"}, Refusal("unknown option '--frobnicate'")},
      {"unknown short option", {"-x"}, Refusal("unknown option '-x'")},
      {"unknown option after a command",
       {"info", "@data.bin", "--bogus"},
       Refusal("unknown option '--bogus'")},
      {"a file named like an option without --",
       {"diff", "-x.bin", "@data.bin"},
       Refusal("unknown option '-x.bin'")},
      {"diff of one file", {"diff", "@data.bin"}, Refusal("diff needs two files, A and B")},
      {"diff of one file and --",
       {"diff", "@data.bin", "--"},
       Refusal("diff needs two files, A and B")},
      {"diff of three files",
       {"diff", "@data.bin", "@small.bin", "@data.bin"},
       Refusal("unexpected argument '@data.bin'")},
      {"diff of three files, the third after --",
       {"diff", "@data.bin", "@small.bin", "--", "@folder.bin"},
       Refusal("unexpected argument '@folder.bin'")},
      {"info of nothing", {"info"}, Refusal("info needs at least one FILE")},
      {"info of nothing after --", {"info", "--"}, Refusal("info needs at least one FILE")},
  };
  // Each "@name" runs up to the next space, colon or quote, or to the end of the text. Scanning
  // goes on after the inserted path, so that path is never expanded again.
  auto expand = [this](std::string text) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
      const size_t end = text.find_first_of(" :'", at);
      const std::string path = Path(text.substr(at + 1, end - at - 1));
      text.replace(at, end - at, path);
      at += path.size();
    }
    return text;
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    ClearOutput();
    const size_t errBefore = ErrOutput().size();
    EXPECT_EQ(Run(args), 2);
    EXPECT_EQ(Output(), "");
    const std::string err = ErrOutput().substr(errBefore);
    // An empty expected error stands for the usage text, which must start with the info line.
    if (!c.error.empty()) {
      EXPECT_EQ(err, expand(c.error));
    } else {
      EXPECT_EQ(err.rfind("Usage: brennolt-image info FILE...\n", 0), 0u) << err;
    }
  }
}

// Rows 10 to 12 are filled with 0xFF, but row 12's last byte is changed, so only rows 10 and 11
// count as erased; row 20 is all zeros. Pattern fills no other row with one byte value.
TEST_F(ImageToolTest, InfoTellsKindRowsErasedZeroRowsAndCrc) {
  Bytes data = Pattern(8192);
  std::fill(data.begin() + 32 * 10, data.begin() + 32 * 13, 0xFF);  // 3 erased rows
  std::fill(data.begin() + 32 * 20, data.begin() + 32 * 21, 0x00);  // 1 row of zeros
  data[32 * 12 + 31] = 0xFE;                                        // so only 2 are erased
  const std::string check = "123456789";
  const struct {
    const char* name;
    Bytes bytes;
    std::string line;  // after "PATH: "
  } cases[] = {
      {"EEPROM.bin", data,
       "8192 bytes, bq9000 data flash, 256 rows, 2 erased (all 0xFF), 1 all 0x00"},
      {"bq8050.bin", Bytes(2048, 0xFF),
       "2048 bytes, bq8030/bq8050 data flash, 64 rows, 64 erased (all 0xFF), 0 all 0x00, CRC-32 "},
      {"PROGRAM.bin", Bytes(57344, 0x00),
       "57344 bytes, bq9000 program flash, 1792 rows, 0 erased (all 0xFF), 1792 all 0x00, CRC-32 "},
      // The check value every CRC-32 (IEEE) implementation gives for "123456789".
      {"check.txt", Bytes(check.begin(), check.end()),
       "9 bytes, not an image of these gauges, 1 rows (the last of 9 bytes), 0 erased (all "
       "0xFF), 0 all 0x00, CRC-32 cbf43926\n"},
      {"empty.bin",
       {},
       "0 bytes, not an image of these gauges, 0 rows, 0 erased (all 0xFF), 0 all 0x00, CRC-32 "
       "00000000\n"},
  };
  std::vector<std::string> args = {"info"};
  for (const auto& c : cases) args.push_back(Write(c.name, c.bytes));
  EXPECT_EQ(Run(args), 0);
  const std::string out = Output();
  size_t at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = Path(c.name) + ": " + c.line;
    // Each case's line is compared as a prefix, in file order. For the first three files, the CRC
    // value after "CRC-32 " is left unchecked; the last two lines are checked whole.
    EXPECT_EQ(out.compare(at, head.size(), head), 0) << out.substr(at, out.find('\n', at) - at);
    at = out.find('\n', at) + 1;
  }
  // The cursor must land exactly at the end, so info printed nothing beyond one line per file.
  EXPECT_EQ(at, out.size());
}

// info reads in pieces: a file of several pieces and a short last row gives the CRC of the
// whole and counts the short row as a row.
TEST_F(ImageToolTest, InfoOfALargeFileCountsAcrossPieces) {
  // 200003 bytes are 6250 rows of 32 plus a 3-byte row, 6251 rows in all. Byte 70000 lies in row
  // 2187, which starts at 69984, so 6250 rows are erased, the short all-0xFF row among them. The
  // CRC is checked against Crc32 of the whole buffer.
  Bytes big(200003, 0xFF);
  big[70000] = 0;  // row 2187 is not erased
  const std::string path = Write("big.bin", big);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(Crc32(big)));
  EXPECT_EQ(Run({"info", path}), 0);
  EXPECT_EQ(Output(), path +
                          ": 200003 bytes, not an image of these gauges, 6251 rows (the last of 3 "
                          "bytes), 6250 erased (all 0xFF), 0 all 0x00, CRC-32 " +
                          crc + "\n");
}

// The missing file goes to standard error and sets exit status 2, while the readable file after it
// is still described.
TEST_F(ImageToolTest, OneUnreadableFileDoesNotHideTheOthers) {
  const std::string good = Write("good.bin", Bytes(2048, 0x00));
  EXPECT_EQ(Run({"info", Path("absent.bin"), good}), 2);
  EXPECT_EQ(Output().rfind(good + ": 2048 bytes, bq8030/bq8050 data flash", 0), 0u);
  EXPECT_EQ(ErrOutput(), "brennolt-image: " + Path("absent.bin") + ": no such file\n");
}

// A file that is not a whole number of rows: info and diff count its rows alike, the short
// last one included, and diff compares and maps that row too.
TEST_F(ImageToolTest, InfoAndDiffCountAShortLastRowAlike) {
  // 100 bytes are 3 rows of 32 plus a 4-byte row. Byte 98 lies in that last row, row 3 at 0x0060,
  // so the map's fourth mark is '#'.
  Bytes a = Pattern(100);
  Bytes b = a;
  b[98] ^= 0xFF;
  const std::string pathA = Write("a.bin", a);
  const std::string pathB = Write("b.bin", b);
  EXPECT_EQ(Run({"info", pathA}), 0);
  EXPECT_NE(Output().find(", 4 rows (the last of 4 bytes), "), std::string::npos) << Output();
  ClearOutput();
  EXPECT_EQ(Run({"diff", pathA, pathB}), 1);
  const std::string out = Output();
  EXPECT_NE(out.find("100 bytes each, not an image of these gauges, 4 rows of 32 bytes (the last "
                     "of 4 bytes)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("row 3 at 0x0060\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  0x0000 ...#\n"), std::string::npos) << out;
  EXPECT_EQ(LastLine(out), "1 of 4 rows differ\n");
}

// "--" ends the options: a file whose name begins with '-' is a file, and "--help" after it
// is no option.
TEST_F(ImageToolTest, DoubleDashEndsTheOptions) {
  // The working directory moves into the test directory so that the bare name "-x.bin" finds the
  // file; it is restored at the end.
  const std::string dashed = Write("-x.bin", Bytes(2048, 0x00));
  const fs::path here = fs::current_path();
  fs::current_path(Path(""));
  EXPECT_EQ(Run({"info", "--", "-x.bin"}), 0);
  EXPECT_EQ(Output().rfind("-x.bin: 2048 bytes, bq8030/bq8050 data flash", 0), 0u) << Output();
  ClearOutput();
  EXPECT_EQ(Run({"diff", "--", "-x.bin", "-x.bin"}), 0);
  EXPECT_EQ(LastLine(Output()), "0 of 64 rows differ\n");
  ClearOutput();
  // A command that comes after "--" is still read as the command.
  EXPECT_EQ(Run({"--", "info", "-x.bin"}), 0);
  ClearOutput();
  // Files on both sides of "--".
  EXPECT_EQ(Run({"info", "./-x.bin", "--", "-x.bin"}), 0);
  EXPECT_EQ(Output().rfind("./-x.bin: 2048 bytes", 0), 0u) << Output();
  EXPECT_NE(Output().find("\n-x.bin: 2048 bytes"), std::string::npos) << Output();
  ClearOutput();
  EXPECT_EQ(Run({"diff", "./-x.bin", "--", "-x.bin"}), 0);
  EXPECT_NE(Output().find("A: ./-x.bin\nB: -x.bin\n"), std::string::npos) << Output();
  ClearOutput();
  // After "--", "--help" is a file name, so info reports it missing and exits 2.
  EXPECT_EQ(Run({"info", "--", "--help"}), 2);
  EXPECT_NE(ErrOutput().find("--help: no such file"), std::string::npos) << ErrOutput();
  // Here "--help" stands where the command goes, so it is refused as an unknown command with
  // nothing on standard output.
  EXPECT_EQ(Run({"--", "--help"}), 2);
  EXPECT_EQ(Output(), "");
  fs::current_path(here);
}

// Help and version go to standard output and end with 0, wherever the flag stands before "--".
TEST_F(ImageToolTest, HelpAndVersion) {
  // The version output is exactly this one line.
  const std::string version = std::string("brennolt-image ") + BRENNOLT_VERSION + "\n";
  const std::string usage =
      "Usage: brennolt-image info FILE...\n"
      "       brennolt-image diff A B\n"
      "       brennolt-image --help | --version\n";
  // Help and version win from any place before "--", even after a missing file: "info absent.bin
  // -V" prints the version without touching the file. A command next to -h or --help narrows the
  // help to that command's usage.
  const struct {
    std::vector<std::string> args;
    std::string start;  // how standard output begins
  } cases[] = {
      {{"--version"}, version},
      {{"-V"}, version},
      {{"info", "absent.bin", "-V"}, version},
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"-h", "info"}, "Usage: brennolt-image info FILE...\n\n"},
      {{"info", "--help"}, "Usage: brennolt-image info FILE...\n\n"},
      {{"diff", "a.bin", "-h"}, "Usage: brennolt-image diff A B\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    ClearOutput();
    const size_t errBefore = ErrOutput().size();
    EXPECT_EQ(Run(c.args), 0);
    const std::string out = Output();
    EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
    if (c.start == version) {
      EXPECT_EQ(out, version);
    }
    EXPECT_EQ(ErrOutput().size(), errBefore);
  }
  // The whole help names both commands and both options.
  ClearOutput();
  Run({"--help"});
  // The full help lists both short and long options and both commands, each on a line of its own.
  for (const char* line : {"\n  -h,--help ", "\n  -V,--version ", "\n  info ", "\n  diff "}) {
    EXPECT_NE(Output().find(line), std::string::npos) << line;
  }
}

}  // namespace
