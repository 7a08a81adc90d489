// The flash operations under the screens: trusted reads, verify and erase check lists, the
// progress callback, and refusals that send nothing.
#include "flash/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/session.h"
#include "flash/image_file.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/flash/flash_bench.h"

namespace {

std::vector<uint8_t> Row(const std::vector<uint8_t>& image, int row) {
  return std::vector<uint8_t>(image.begin() + row * 32, image.begin() + row * 32 + 32);
}

class OperationsTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    BootRom(ModeBootRom9000);
  }

  // The Boot ROM's answers to reads of data-flash row `row`, numbered from 0, go through
  // fault(n, reply): it may flip bits or refuse the read (returns false).
  void FaultRowReads(int row, std::function<bool(int n, std::vector<uint8_t>& reply)> fault) {
    auto inner = fake::Fake().onRead;
    fake::Fake().onRead = [this, inner, row, fault, n = 0](uint8_t command,
                                                           uint16_t length) mutable {
      fake::GaugeReply reply = inner(command, length);
      if (command == 0x0C && gauge.dataAddress == 0x4000 + 32 * row) {
        if (!fault(n++, reply.bytes)) reply = {{}, false};
      }
      return reply;
    };
  }

  int RowReadsOf(int row) {
    int reads = 0;
    int address = -1;
    for (const fake::Call& c : fake::Fake().calls) {
      if (c.name == "HidSmbus_WriteRequest" && c.data.size() == 3 && c.data[0] == 0x09)
        address = c.data[1] | (c.data[2] << 8);
      if (c.name == "HidSmbus_AddressReadRequest" && c.data == std::vector<uint8_t>{0x0C} &&
          address == 0x4000 + 32 * row)
        reads++;
    }
    return reads;
  }
};

// A read that brings flipped bits or fails is outvoted or retried in trusted reads; a row
// whose reads never agree twice in four, or that cannot be read, fails the read naming it.
TEST_F(OperationsTest, TrustedReadsKeepOnlyRowsReadTwiceAlike) {
  struct Case {
    const char* name;
    std::function<bool(int n, std::vector<uint8_t>& reply)> fault;
    FlashOutcome single;
    bool singleImageRight;
    FlashOutcome trusted;
    int trustedReads;
  };
  const Case cases[] = {
      {"first read flipped",
       [](int n, auto& r) {
         r[5] ^= n == 0 ? 0x10 : 0;
         return true;
       },
       FlashOutcome::Done, false, FlashOutcome::Done, 3},
      {"second read flipped",
       [](int n, auto& r) {
         r[5] ^= n == 1 ? 0x01 : 0;
         return true;
       },
       FlashOutcome::Done, true, FlashOutcome::Done, 3},
      {"first read lost", [](int n, auto&) { return n != 0; }, FlashOutcome::TransferFailed, false,
       FlashOutcome::Done, 3},
      {"every read different",
       [](int n, auto& r) {
         r[1 + n] ^= 0x80;
         return true;
       },
       FlashOutcome::Done, false, FlashOutcome::ReadsDisagreed, 4},
      {"never acknowledged", [](int, auto&) { return false; }, FlashOutcome::TransferFailed, false,
       FlashOutcome::TransferFailed, 4},
  };
  for (const Case& c : cases) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (trusted ? ", trusted" : ", single"));
      fake::Reset();
      gauge.Attach();
      FaultRowReads(3, c.fault);

      std::vector<uint8_t> image;
      FlashResult result = BootRomReadDataFlash(image, ReadOptions{.trusted = trusted});

      FlashOutcome expected = trusted ? c.trusted : c.single;
      EXPECT_EQ(result.outcome, expected);
      if (expected == FlashOutcome::Done) {
        EXPECT_EQ(result.row, -1);
        EXPECT_EQ(image == gauge.data, trusted || c.singleImageRight);
        EXPECT_EQ(RowReadsOf(3), trusted ? c.trustedReads : 1);
        EXPECT_EQ(RowReadsOf(4), trusted ? 2 : 1);
      } else {
        EXPECT_EQ(result.row, 3);
        EXPECT_EQ(RowReadsOf(3), trusted ? c.trustedReads : 1);
        EXPECT_EQ(RowReadsOf(4), 0);  // the read ends at the row it could not trust
      }
    }
  }
}

// The error that ended an operation travels with its result: the row's bus error, named.
TEST_F(OperationsTest, AFailedRowCarriesItsError) {
  gauge.nackRead = [](uint8_t command, uint16_t address) {
    return command == 0x0C && address == 0x4000 + 32 * 9;
  };
  std::vector<uint8_t> image;
  FlashResult result = BootRomReadDataFlash(image, ReadOptions{});
  EXPECT_EQ(result.outcome, FlashOutcome::TransferFailed);
  EXPECT_EQ(result.row, 9);
  ASSERT_TRUE(result.anyError);
  EXPECT_TRUE(result.error.busError);
  EXPECT_EQ(result.error.transfer, Transfer::Read);
  EXPECT_EQ(result.error.command, 0x0C);

  // A clean run reports none.
  fake::Reset();
  gauge.nackRead = nullptr;
  gauge.Attach();
  result = BootRomReadDataFlash(image, ReadOptions{});
  EXPECT_TRUE(result.Ok());
  EXPECT_FALSE(result.anyError);
}

TEST_F(OperationsTest, ProgressCountsEveryRowAndCanStop) {
  std::vector<int> seen;
  std::vector<uint8_t> image;
  FlashResult result = BootRomReadDataFlash(image, ReadOptions{}, [&](int done, int total) {
    EXPECT_EQ(total, 256);
    // The rows handled so far are already in the image.
    EXPECT_EQ(Row(image, done - 1), Row(gauge.data, done - 1));
    seen.push_back(done);
    return true;
  });
  EXPECT_TRUE(result.Ok());
  ASSERT_EQ(seen.size(), 256u);
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen.back(), 256);

  fake::Reset();
  gauge.Attach();
  result = BootRomReadProgramFlash(image, ReadOptions{}, [](int done, int) { return done < 10; });
  EXPECT_EQ(result.outcome, FlashOutcome::Stopped);
  EXPECT_EQ(result.row, 9);
  EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 10u);
}

// A verify lists every row that differs and every row it could not read back; the menu's
// way stops at the first.
TEST_F(OperationsTest, VerifyListsDifferingAndUnreadRows) {
  std::vector<uint8_t> image = gauge.data;
  image[32 * 7 + 4] ^= 0x01;
  image[32 * 200] ^= 0xFF;
  gauge.nackRead = [](uint8_t command, uint16_t address) {
    return command == 0x0C && address == 0x4000 + 32 * 100;
  };
  gauge.Attach();

  FlashResult all = BootRomVerify(image, ReadOptions{});
  EXPECT_EQ(all.outcome, FlashOutcome::Done);
  EXPECT_FALSE(all.Ok());
  EXPECT_EQ(all.differingRows, (std::vector<int>{7, 200}));
  EXPECT_EQ(all.unreadRows, std::vector<int>{100});

  fake::Reset();
  gauge.Attach();
  FlashResult first = BootRomVerify(image, ReadOptions{.stopAtFirstDifference = true});
  EXPECT_EQ(first.row, 7);
  EXPECT_EQ(first.differingRows, std::vector<int>{7});
  EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 8u);

  // Trusted: a row read back with a flipped bit once is no difference.
  fake::Reset();
  gauge.nackRead = nullptr;
  gauge.Attach();
  FaultRowReads(50, [](int n, auto& r) {
    r[2] ^= n == 0 ? 0x04 : 0;
    return true;
  });
  EXPECT_TRUE(BootRomVerify(gauge.data, ReadOptions{.trusted = true}).Ok());
}

// The erase check names the rows that are not all 0xFF.
TEST_F(OperationsTest, EraseCheckNamesRowsNotErased) {
  std::fill(gauge.data.begin(), gauge.data.end(), 0xFF);
  EXPECT_TRUE(BootRomEraseCheck(ReadOptions{}).Ok());

  gauge.data[32 * 12 + 31] = 0xFE;
  gauge.data[32 * 255] = 0x00;
  FlashResult result = BootRomEraseCheck(ReadOptions{.trusted = true});
  EXPECT_FALSE(result.Ok());
  EXPECT_EQ(result.differingRows, (std::vector<int>{12, 255}));
  EXPECT_TRUE(result.unreadRows.empty());
}

// Erase, row writes and verify in a row, as a write does, on both Boot ROM kinds; a failed
// row write is listed and the pass goes on.
TEST_F(OperationsTest, EraseWriteVerifyRoundTrip) {
  for (GaugeMode mode : {ModeBootRom9000, ModeBootRom80xx}) {
    SCOPED_TRACE(mode);
    fake::Reset();
    BootRom(mode);
    gauge.erases = 0;
    gauge.nackWrite = [](const std::vector<uint8_t>& b) {
      return (b[0] == 0x0F && b[2] == 0x40 && b[3] == 0x40) || (b[0] == 0x10 && b[2] == 2);
    };
    gauge.Attach();
    std::vector<uint8_t> image = Pattern(session.dataFlashSize, 5);

    EXPECT_TRUE(BootRomErase(EraseUse::BeforeWrite).Ok());
    EXPECT_EQ(gauge.erases, 1);
    FlashResult written = BootRomWriteRows(image);
    EXPECT_EQ(written.outcome, FlashOutcome::TransferFailed);
    EXPECT_EQ(written.failedRows, std::vector<int>{2});
    EXPECT_EQ(written.row, 2);
    FlashResult verified = BootRomVerify(image, ReadOptions{});
    EXPECT_EQ(verified.differingRows, std::vector<int>{2});
    std::vector<uint8_t> expected = image;
    std::fill(expected.begin() + 64, expected.begin() + 96, 0xFF);
    EXPECT_EQ(gauge.data, expected);
  }
}

// What does not fit the gauge or its mode is refused before anything is sent.
TEST_F(OperationsTest, RefusalsSendNothing) {
  std::vector<uint8_t> image(2048, 0);
  EXPECT_EQ(BootRomWriteRows(image).outcome, FlashOutcome::WrongImageSize);
  EXPECT_EQ(BootRomVerify(image, ReadOptions{}).outcome, FlashOutcome::WrongImageSize);
  session.gaugeMode = ModeNormal;
  image.resize(8192);
  EXPECT_EQ(BootRomReadDataFlash(image, ReadOptions{}).outcome, FlashOutcome::NotInBootRom);
  EXPECT_EQ(BootRomWriteRows(image).outcome, FlashOutcome::NotInBootRom);
  EXPECT_EQ(BootRomErase(EraseUse::BeforeWrite).outcome, FlashOutcome::NotInBootRom);
  EXPECT_EQ(BootRomEraseCheck(ReadOptions{}).outcome, FlashOutcome::NotInBootRom);
  BootRom(ModeBootRom80xx);
  EXPECT_EQ(BootRomReadProgramFlash(image, ReadOptions{}).outcome, FlashOutcome::NotInBootRom);
  EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
  EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
}

// Calibration mode: a row of the wrong length fails naming the row and the length; trusted
// reads read each row twice.
TEST_F(OperationsTest, CalibrationRowsAndTheirLength) {
  session.gaugeMode = ModeCalibration;
  gauge.calibration = 0x1111;
  EXPECT_TRUE(ConfirmCalibrationMode());

  std::vector<uint8_t> image;
  fake::Reset();
  gauge.Attach();
  FlashResult result = CalibrationReadEeprom(image, ReadOptions{.trusted = true});
  EXPECT_TRUE(result.Ok());
  EXPECT_EQ(image, gauge.data);
  EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 512u);

  gauge.rowLength = [](int row) { return row == 17 ? 31 : 32; };
  gauge.Attach();
  result = CalibrationReadEeprom(image, ReadOptions{});
  EXPECT_EQ(result.outcome, FlashOutcome::WrongLength);
  EXPECT_EQ(result.row, 17);
  EXPECT_EQ(result.length, 31);

  gauge.calibration = 0;
  EXPECT_FALSE(ConfirmCalibrationMode());
}

}  // namespace

namespace {

// An image file that is neither committed nor discarded goes with its temporary file, and
// the earlier file stays as it was.
TEST_F(OperationsTest, ImageFileLeftOpenIsDiscarded) {
  WriteFile("EEPROM.bin", "earlier");
  {
    ImageFile file;
    ASSERT_TRUE(OpenImageFile(file, "EEPROM.bin"));
    ASSERT_TRUE(WriteImageRow(file, gauge.data.data(), 32));
    EXPECT_TRUE(Exists("EEPROM.bin.tmp"));
    // Opened again for another name: the first temporary file goes at once.
    ASSERT_TRUE(OpenImageFile(file, "PROGRAM.bin"));
    EXPECT_FALSE(Exists("EEPROM.bin.tmp"));
  }
  EXPECT_FALSE(Exists("PROGRAM.bin.tmp"));
  EXPECT_FALSE(Exists("PROGRAM.bin"));
  EXPECT_EQ(ReadFile("EEPROM.bin"), "earlier");

  ImageFile committed;
  ASSERT_TRUE(OpenImageFile(committed, "EEPROM.bin"));
  ASSERT_TRUE(WriteImageRow(committed, gauge.data.data(), 32));
  ASSERT_TRUE(CommitImageFile(committed));
  EXPECT_EQ(ReadFile("EEPROM.bin").size(), 32u);
  EXPECT_FALSE(Exists("EEPROM.bin.tmp"));
}

}  // namespace
