/*
 * Tests how the bench keeps gauge flash between runs. LoadBenchState reads a family's data image,
 * and a program image for a family that has program flash, from a directory, creating that
 * directory if it is missing. SaveImage replaces a file by way of a path + ".tmp" temporary.
 * BenchBus writes the gauge's data flash to its file after writes that change it. Each fixture
 * test works in a fresh temporary directory that TearDown removes.
 */
#include "sim/bench_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/bench_bus.h"
#include "sim/gauge_pack.h"
#include "tests/support/portable.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BenchStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDirectory("brennolt-sim-state-");
    // MakeTempDirectory returns an empty string when it fails.
    ASSERT_NE(root_, "");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    // A removal error fails the test, so leftover directories do not go unnoticed.
    ASSERT_FALSE(ec) << ec.message();
  }

  static void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string root_;
};

TEST_F(BenchStateTest, MissingDirectoryAndFilesMeanAFreshPack) {
  const std::string dir = root_ + "/a/b";
  Bytes data{1}, program{2};
  // The outputs are filled with {1} and {2} beforehand to show that a fresh pack clears them
  // rather than leaving or appending to them.
  ASSERT_TRUE(LoadBenchState(dir, GaugeFamily::Bq9000, data, program));
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(program.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(DataImagePath(dir, GaugeFamily::Bq8050), dir + "/bq8050-data.bin");
  // ProgramImagePath takes no family, and its file is named for bq9000.
  EXPECT_EQ(ProgramImagePath(dir), dir + "/bq9000-program.bin");
}

TEST_F(BenchStateTest, LoadsImagesOfTheRightSizeAndRefusesOthers) {
  struct Case {
    GaugeFamily family;
    size_t dataSize;
    size_t programSize;  // 0: no file
    bool ok;
  };
  const Case cases[] = {
      {GaugeFamily::Bq9000, 8192, 57344, true},  {GaugeFamily::Bq9000, 8192, 0, true},
      {GaugeFamily::Bq9000, 8191, 57344, false}, {GaugeFamily::Bq9000, 8192, 57345, false},
      {GaugeFamily::Bq9000, 2048, 57344, false}, {GaugeFamily::Bq8030, 2048, 57345, true},
      {GaugeFamily::Bq8050, 2049, 0, false},     {GaugeFamily::Bq8050, 0, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string dir = root_ + "/" + std::to_string(n++);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    Bytes data(c.dataSize);
    // A multiply-by-7 pattern, wrapping mod 256, so an offset or truncation shows up as a
    // mismatch.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    WriteFile(DataImagePath(dir, c.family), data);
    if (c.programSize > 0) WriteFile(ProgramImagePath(dir), Bytes(c.programSize, 0x5A));
    Bytes loaded, program;
    EXPECT_EQ(LoadBenchState(dir, c.family, loaded, program), c.ok);
    if (c.ok) {
      EXPECT_EQ(loaded, data);
      EXPECT_EQ(program.size(), ProgramFlashSize(c.family) > 0 ? c.programSize : 0);
    }
  }
}

TEST_F(BenchStateTest, RefusesADirectoryThatIsAFile) {
  const std::string file = root_ + "/plain";
  WriteFile(file, {1});
  Bytes data, program;
  EXPECT_FALSE(LoadBenchState(file, GaugeFamily::Bq9000, data, program));
  // A path below a plain file and an empty path are refused, not created.
  EXPECT_FALSE(LoadBenchState(file + "/below", GaugeFamily::Bq9000, data, program));
  EXPECT_FALSE(LoadBenchState("", GaugeFamily::Bq9000, data, program));
}

TEST_F(BenchStateTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const std::string path = root_ + "/bq9000-data.bin";
  WriteFile(path, Bytes(100, 0x11));
  const Bytes image = FreshDataFlash(GaugeFamily::Bq9000);
  ASSERT_TRUE(SaveImage(path, image));
  EXPECT_EQ(ReadFile(path), image);
  EXPECT_FALSE(Exists(path + ".tmp"));
  // A directory that cannot take the temporary file: the old file stays as it was.
  EXPECT_FALSE(SaveImage(root_ + "/missing/bq9000-data.bin", image));
  // A directory occupying "taken.tmp" blocks the temporary file; the save must fail and leave
  // "taken" at its old {7, 7}.
  ASSERT_TRUE(std::filesystem::create_directory(root_ + "/taken.tmp"));
  WriteFile(root_ + "/taken", {7, 7});
  EXPECT_FALSE(SaveImage(root_ + "/taken", image));
  EXPECT_EQ(ReadFile(root_ + "/taken"), (Bytes{7, 7}));
}

TEST_F(BenchStateTest, TheBusKeepsTheFlashAfterEveryChangeAndOnlyThen) {
  const std::string path = DataImagePath(root_, GaugeFamily::Bq8030);
  auto gauge = MakeGauge(GaugeFamily::Bq8030, GaugeRunMode::BootRom, {});
  BenchBus bus(gauge.get(), path);
  Bytes out;
  ASSERT_TRUE(bus.WriteRead(kGaugeAddress, {0x0D}, 2, out));
  EXPECT_EQ(out, (Bytes{0x02, 0x05}));
  ASSERT_TRUE(bus.Write(kGaugeAddress, {0x09, 0x00, 0x40}));
  // A write that changes no flash must not create the file.
  EXPECT_FALSE(Exists(path));  // nothing changed yet

  ASSERT_TRUE(bus.Write(kGaugeAddress, {0x12, 0x35, 0x6C}));
  // After the first write that changes flash, the file holds the full 2048-byte image.
  EXPECT_EQ(ReadFile(path), Bytes(2048, 0xFF));
  Bytes row{0x10, 0x21, 0x01};
  row.resize(35, 0xA5);
  ASSERT_TRUE(bus.Write(kGaugeAddress, row));
  const Bytes saved = ReadFile(path);
  // The saved file follows the gauge's DataFlash after each change; byte 32 shows the 0xA5 padding
  // of the 35-byte row reached flash.
  EXPECT_EQ(saved, gauge->DataFlash());
  EXPECT_EQ(saved[32], 0xA5);

  // The next run over the same directory starts from what was kept.
  Bytes data, program;
  // Loading from root_ finds the file written at DataImagePath(root_, Bq8030), and MakeGauge's
  // extra arguments seed the new gauge with it.
  ASSERT_TRUE(LoadBenchState(root_, GaugeFamily::Bq8030, data, program));
  auto again = MakeGauge(GaugeFamily::Bq8030, GaugeRunMode::BootRom, {}, data, program);
  EXPECT_EQ(again->DataFlash(), saved);
}

TEST(BenchBus, NoGaugeAnswersNothingAndUnplugCountsTransactions) {
  // A bus with no gauge and no path fails every transaction kind.
  BenchBus empty(nullptr, "");
  Bytes out;
  EXPECT_FALSE(empty.Write(kGaugeAddress, {0x08}));
  EXPECT_FALSE(empty.WriteRead(kGaugeAddress, {0x0D}, 2, out));
  EXPECT_FALSE(empty.Read(kGaugeAddress, 2, out));

  // UnplugAfter(k) yields a hook that answers true for its first k calls and false from then on.
  // For k=5, calls 1 to 5 are true and calls 6 and 7 are false; for k=0, it is false from the
  // first call.
  for (uint64_t k : {0u, 1u, 5u}) {
    auto hook = UnplugAfter(k);
    for (uint64_t i = 1; i <= k; ++i) EXPECT_TRUE(hook()) << i;
    EXPECT_FALSE(hook());
    EXPECT_FALSE(hook());
  }
}

}  // namespace
