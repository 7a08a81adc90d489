// brennolt-image diff on two files cut from the input: equal images exit 0 and differing ones
// 1 with the right count of rows; files of different sizes exit 2 with one line naming them;
// nothing is read past either image, whatever their sizes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/image_tool.h"
#include "platform/console.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The console's output and error streams in memory for one run.
struct Captured {
  char* outText = nullptr;
  size_t outSize = 0;
  char* errText = nullptr;
  size_t errSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  FILE* err = open_memstream(&errText, &errSize);
  Captured() {
    if (out == nullptr || err == nullptr) fuzz::Fail("no memory stream");
    con::SetStreams(out, err, nullptr);
  }
  ~Captured() {
    con::SetStreams(nullptr, nullptr, nullptr);
    std::fclose(out);
    std::fclose(err);
    std::free(outText);
    std::free(errText);
  }
  std::string Out() {
    std::fflush(out);
    return std::string(outText, outSize);
  }
  std::string Err() {
    std::fflush(err);
    return std::string(errText, errSize);
  }
};

size_t DifferingRows(const std::string& a, const std::string& b) {
  size_t rows = 0;
  for (size_t start = 0; start < a.size(); start += 32) {
    if (a.compare(start, 32, b, start, 32) != 0) ++rows;
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir();
  mkdir("folder.bin", 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Cursor cursor(data, size);
  // The first byte: 0x01 cuts the rest unevenly (B shorter by the second byte's value),
  // 0x02 makes B a directory; otherwise A and B are the two halves.
  const uint8_t mode = cursor.Byte();
  const uint8_t shorter = (mode & 0x01) ? static_cast<uint8_t>(cursor.Byte() | 1) : 0;
  const std::vector<uint8_t> rest = cursor.Rest();
  const size_t half = (rest.size() + shorter) / 2;
  const std::string a(rest.begin(), rest.begin() + std::min(half, rest.size()));
  const std::string b(rest.begin() + a.size(), rest.end());
  // Fresh files: truncating one that exists costs a disk flush on some file systems.
  fuzz::RemovePath("a.bin");
  fuzz::RemovePath("b.bin");
  fuzz::WriteFile("a.bin", a);
  fuzz::WriteFile("b.bin", b);
  const char* nameB = (mode & 0x02) ? "folder.bin" : "b.bin";

  Captured io;
  const char* argv[] = {"brennolt-image", "diff", "a.bin", nameB};
  const int code = RunImageTool(4, argv);
  const std::string out = io.Out();
  const std::string err = io.Err();

  if ((mode & 0x02) || a.size() != b.size()) {
    if (code != 2) fuzz::Fail("a directory or images of different sizes did not exit 2");
    if (!out.empty()) fuzz::Fail("an error printed on standard output");
    if (err.find(nameB) == std::string::npos || err.find('\n') != err.size() - 1)
      fuzz::Fail("the error is not one line naming the file");
    return 0;
  }
  const size_t differing = DifferingRows(a, b);
  if (code != (differing == 0 ? 0 : 1)) fuzz::Fail("exit code does not say whether they differ");
  if (!err.empty()) fuzz::Fail("a diff printed on standard error");
  const std::string last =
      std::to_string(differing) + " of " + std::to_string((a.size() + 31) / 32) + " rows differ\n";
  if (out.size() < last.size() || out.compare(out.size() - last.size(), last.size(), last) != 0)
    fuzz::Fail("the last line does not count the differing rows");
  // The coloured form shows the same rows.
  const std::vector<uint8_t> va(a.begin(), a.end());
  const std::vector<uint8_t> vb(b.begin(), b.end());
  if (PrintImageDiff("a.bin", va, "b.bin", vb, /*colour=*/true) != static_cast<int>(differing))
    fuzz::Fail("the coloured diff counts other rows");
  return 0;
}
