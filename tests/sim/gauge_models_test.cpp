#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/gauge_pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One transfer at a time, as the simulated bridge hands them over.
struct Bus {
  std::unique_ptr<GaugeModel> gauge;

  bool Write(const Bytes& bytes) { return gauge->Write(kGaugeAddress, bytes); }
  Bytes Read(uint8_t command, size_t length, bool* acked = nullptr) {
    Bytes out;
    const bool ok = gauge->WriteRead(kGaugeAddress, {command}, length, out);
    if (acked != nullptr) *acked = ok;
    return ok ? out : Bytes{};
  }
  uint16_t Word(uint8_t command) {
    const Bytes b = Read(command, 2);
    return static_cast<uint16_t>(b.at(0) | (b.at(1) << 8));
  }
  // A Boot ROM data-flash row read: address write, then the row read (length byte first).
  Bytes BootRomRow(uint16_t address) {
    EXPECT_TRUE(Write({0x09, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)}));
    return Read(0x0C, 33);
  }
  Bytes CalibrationRow(int row) {
    const uint16_t address = static_cast<uint16_t>(0x4000 + 32 * row);
    EXPECT_TRUE(Write({0x40, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)}));
    return Read(0x43, 33);
  }
};

Bus MakeBus(GaugeFamily family, GaugeRunMode mode, GaugeFaults faults = {}) {
  return Bus{MakeGauge(family, mode, std::move(faults))};
}

Bytes RowOf(const Bytes& flash, size_t row) {
  return Bytes(flash.begin() + static_cast<std::ptrdiff_t>(row * 32),
               flash.begin() + static_cast<std::ptrdiff_t>(row * 32 + 32));
}

Bytes WithLength(const Bytes& row) {
  Bytes b{32};
  b.insert(b.end(), row.begin(), row.end());
  return b;
}

// A bq9000 row write (address form) or an 80xx row write (row-number form).
Bytes RowWrite(GaugeFamily family, size_t row, const Bytes& data) {
  Bytes b;
  if (family == GaugeFamily::Bq9000) {
    const uint16_t address = static_cast<uint16_t>(0x4000 + 32 * row);
    b = {0x0F, 0x22, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
  } else {
    b = {0x10, 0x21, static_cast<uint8_t>(row)};
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes EraseCommand(GaugeFamily family, uint16_t word = 0x6C35) {
  return {static_cast<uint8_t>(family == GaugeFamily::Bq9000 ? 0x11 : 0x12),
          static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
}

const GaugeFamily kFamilies[] = {GaugeFamily::Bq9000, GaugeFamily::Bq8030, GaugeFamily::Bq8050};

TEST(GaugeModel, FirmwareAnswersAPlausibleFourCellPackTheSameWayInBothReadStyles) {
  for (GaugeFamily family : kFamilies) {
    SCOPED_TRACE(FamilyName(family));
    for (GaugeRunMode mode : {GaugeRunMode::Firmware, GaugeRunMode::Calibration}) {
      if (mode == GaugeRunMode::Calibration && family != GaugeFamily::Bq9000) continue;
      Bus bus = MakeBus(family, mode);
      EXPECT_LE(bus.Word(0x0D), 100);  // what detection takes for normal firmware
      EXPECT_EQ(bus.Word(0x72), mode == GaugeRunMode::Calibration ? 0x1111 : 0x0000);

      const Bytes block = bus.Read(0x23, 15);
      EXPECT_EQ(block[0], 14);
      uint32_t sum = 0;
      for (int cell = 0; cell < 4; ++cell) {  // 0x3C is VCELL 4, first in the block
        const uint16_t word = bus.Word(static_cast<uint8_t>(0x3C + cell));
        EXPECT_GE(word, 3000);
        EXPECT_LE(word, 4200);
        EXPECT_EQ(block[5 + 2 * cell] | (block[6 + 2 * cell] << 8), word);
        sum += word;
      }
      EXPECT_EQ(bus.Word(0x09), sum);
      const double celsius = bus.Word(0x08) * 0.1 - 273.15;
      EXPECT_GE(celsius, 15.0);
      EXPECT_LE(celsius, 40.0);
      const uint16_t date = bus.Word(0x1B);
      EXPECT_GE(date & 0x1F, 1);
      EXPECT_LE(date & 0x1F, 31);
      EXPECT_GE((date >> 5) & 0x0F, 1);
      EXPECT_LE((date >> 5) & 0x0F, 12);
      EXPECT_LE(bus.Word(0x0F), bus.Word(0x10));

      // The text read the program makes: the length byte, then length + 1 bytes.
      const uint8_t count = bus.Read(0x20, 1)[0];
      const Bytes name = bus.Read(0x20, count + 1u);
      EXPECT_EQ(name[0], count);
      const std::string text(name.begin() + 1, name.end());
      EXPECT_EQ(text.rfind("SONY", 0) == 0, family == GaugeFamily::Bq8030) << text;
      // Reads never move anything: the same command answers the same bytes.
      EXPECT_EQ(bus.Read(0x23, 15), block);
    }
  }
}

TEST(GaugeModel, UnknownCommandsAnswerZerosAndWritesAreIgnored) {
  for (GaugeRunMode mode :
       {GaugeRunMode::Firmware, GaugeRunMode::Calibration, GaugeRunMode::BootRom}) {
    Bus bus = MakeBus(GaugeFamily::Bq9000, mode);
    bool acked = false;
    EXPECT_EQ(bus.Read(0x5A, 7, &acked), Bytes(7, 0));
    EXPECT_TRUE(acked);
    EXPECT_TRUE(bus.Write({0x5A, 1, 2}));
    Bytes out;
    EXPECT_TRUE(bus.gauge->Read(kGaugeAddress, 3, out));
    EXPECT_EQ(out, Bytes(3, 0));
    EXPECT_EQ(bus.gauge->Mode(), mode);
    EXPECT_EQ(bus.gauge->DataFlashGeneration(), 0u);
    // Nothing else lives on the bus.
    EXPECT_FALSE(bus.gauge->Write(0x18, {0x0D}));
    EXPECT_FALSE(bus.gauge->WriteRead(0x17, {0x0D}, 2, out));
  }
}

TEST(GaugeModel, BootRomAnswersItsVersionAndReadsBothFlashesRowByRow) {
  struct Case {
    GaugeFamily family;
    uint16_t version;
    size_t rows;
  };
  for (Case c : {Case{GaugeFamily::Bq9000, 0x9002, 256}, Case{GaugeFamily::Bq8030, 0x0502, 64},
                 Case{GaugeFamily::Bq8050, 0x0504, 64}}) {
    SCOPED_TRACE(FamilyName(c.family));
    Bus bus = MakeBus(c.family, GaugeRunMode::BootRom);
    EXPECT_EQ(bus.Word(0x0D), c.version);
    EXPECT_EQ(bus.Word(0x72), 0x0000);
    const Bytes& flash = bus.gauge->DataFlash();
    ASSERT_EQ(flash.size(), c.rows * 32);
    Bytes readBack;
    for (size_t row = 0; row < c.rows; ++row) {
      const Bytes answer = bus.BootRomRow(static_cast<uint16_t>(0x4000 + 32 * row));
      ASSERT_EQ(answer.size(), 33u);
      EXPECT_EQ(answer[0], 32);
      readBack.insert(readBack.end(), answer.begin() + 1, answer.end());
    }
    EXPECT_EQ(readBack, flash);
    EXPECT_EQ(flash, FreshDataFlash(c.family));
    // The row after the last is outside the flash: not acknowledged, address unchanged.
    const uint16_t past = static_cast<uint16_t>(0x4000 + 32 * c.rows);
    EXPECT_FALSE(bus.Write({0x09, static_cast<uint8_t>(past), static_cast<uint8_t>(past >> 8)}));
    EXPECT_FALSE(bus.Write({0x09, 0xE0, 0x3F}));
    EXPECT_EQ(bus.Read(0x0C, 33), WithLength(RowOf(flash, c.rows - 1)));
    EXPECT_EQ(bus.Read(0x0C, 33), WithLength(RowOf(flash, c.rows - 1)));
  }

  Bus bus = MakeBus(GaugeFamily::Bq9000, GaugeRunMode::BootRom);
  const Bytes& program = bus.gauge->ProgramFlash();
  ASSERT_EQ(program.size(), 57344u);
  for (uint16_t address : {0x0000, 0x0020, 0xDFE0}) {
    EXPECT_TRUE(
        bus.Write({0x00, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)}));
    EXPECT_EQ(bus.Read(0x03, 33), WithLength(RowOf(program, address / 32u)));
  }
  EXPECT_FALSE(bus.Write({0x00, 0x00, 0xE0}));
}

TEST(GaugeModel, FreshImagesAreFixedRealisticAndLeaveEveryUsedRowWritable) {
  for (GaugeFamily family : kFamilies) {
    SCOPED_TRACE(FamilyName(family));
    const Bytes data = FreshDataFlash(family);
    EXPECT_EQ(data, FreshDataFlash(family));
    EXPECT_EQ(data.size(), DataFlashSize(family));
    EXPECT_TRUE(std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0x00; }));
    EXPECT_TRUE(std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0xFF; }));
    // The first rows hold data, so a stuck bit there shows in a verify.
    for (size_t row = 0; row < 32; ++row) {
      const Bytes r = RowOf(data, row);
      EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](uint8_t b) { return b != 0xFF; })) << row;
    }
  }
  const Bytes program = FreshProgramFlash(GaugeFamily::Bq9000);
  EXPECT_EQ(program.size(), 57344u);
  EXPECT_NE(program, Bytes(57344, 0xFF));
  EXPECT_NE(program, FreshDataFlash(GaugeFamily::Bq9000));
  EXPECT_TRUE(FreshProgramFlash(GaugeFamily::Bq8030).empty());
}

TEST(GaugeModel, FlashErasesOnlyWithTheConfirmationWordAndWritesOnlyClearBits) {
  for (GaugeFamily family : kFamilies) {
    SCOPED_TRACE(FamilyName(family));
    Bus bus = MakeBus(family, GaugeRunMode::BootRom);
    const Bytes fresh = bus.gauge->DataFlash();
    const size_t last = fresh.size() / 32 - 1;

    EXPECT_TRUE(bus.Write(EraseCommand(family, 0x6C34)));
    EXPECT_TRUE(bus.Write({EraseCommand(family)[0], 0x35}));
    EXPECT_EQ(bus.gauge->DataFlash(), fresh);
    // The other family's erase code is not an erase here.
    EXPECT_TRUE(bus.Write(
        EraseCommand(family == GaugeFamily::Bq9000 ? GaugeFamily::Bq8030 : GaugeFamily::Bq9000)));
    EXPECT_EQ(bus.gauge->DataFlash(), fresh);

    EXPECT_TRUE(bus.Write(EraseCommand(family)));
    EXPECT_EQ(bus.gauge->DataFlash(), Bytes(fresh.size(), 0xFF));
    const uint64_t afterErase = bus.gauge->DataFlashGeneration();
    EXPECT_GT(afterErase, 0u);

    Bytes first(32), second(32);
    for (size_t i = 0; i < 32; ++i) {
      first[i] = static_cast<uint8_t>(0xF0 | i);
      second[i] = static_cast<uint8_t>(0x3C ^ i);
    }
    EXPECT_TRUE(bus.Write(RowWrite(family, last, first)));
    EXPECT_EQ(RowOf(bus.gauge->DataFlash(), last), first);
    EXPECT_EQ(bus.BootRomRow(static_cast<uint16_t>(0x4000 + 32 * last)), WithLength(first));
    // Without an erase a second write can only clear more bits.
    EXPECT_TRUE(bus.Write(RowWrite(family, last, second)));
    Bytes both(32);
    for (size_t i = 0; i < 32; ++i) both[i] = first[i] & second[i];
    EXPECT_EQ(RowOf(bus.gauge->DataFlash(), last), both);
    EXPECT_GT(bus.gauge->DataFlashGeneration(), afterErase);
    // Every other row stayed erased.
    for (size_t row = 0; row < last; ++row) {
      EXPECT_EQ(RowOf(bus.gauge->DataFlash(), row), Bytes(32, 0xFF)) << row;
    }
    // A row beyond the flash is not acknowledged and changes nothing.
    const Bytes before = bus.gauge->DataFlash();
    EXPECT_FALSE(bus.Write(RowWrite(family, last + 1, Bytes(32, 0))));
    EXPECT_EQ(bus.gauge->DataFlash(), before);
    // A write of the wrong shape is acknowledged and ignored.
    Bytes shortWrite = RowWrite(family, 0, Bytes(31, 0));
    EXPECT_TRUE(bus.Write(shortWrite));
    EXPECT_EQ(bus.gauge->DataFlash(), before);
  }
}

TEST(GaugeModel, ModesChangeOnlyThroughExitAndReset) {
  struct Case {
    GaugeRunMode start;
    Bytes write;
    GaugeRunMode after;
  };
  const Bytes exitRom{0x08};
  const Bytes reset{0x49, 0x02, 0x05};
  for (Case c : {Case{GaugeRunMode::BootRom, exitRom, GaugeRunMode::Firmware},
                 Case{GaugeRunMode::BootRom, reset, GaugeRunMode::BootRom},
                 Case{GaugeRunMode::Firmware, exitRom, GaugeRunMode::Firmware},
                 Case{GaugeRunMode::Calibration, exitRom, GaugeRunMode::Calibration},
                 Case{GaugeRunMode::Calibration, reset, GaugeRunMode::Firmware},
                 Case{GaugeRunMode::Calibration, {0x49, 0x02, 0x06}, GaugeRunMode::Calibration},
                 Case{GaugeRunMode::Firmware, reset, GaugeRunMode::Firmware}}) {
    Bus bus = MakeBus(GaugeFamily::Bq9000, c.start);
    EXPECT_TRUE(bus.Write(c.write));
    EXPECT_EQ(bus.gauge->Mode(), c.after);
  }
  // After the exit the firmware answers: the state of charge in place of the version word.
  Bus bus = MakeBus(GaugeFamily::Bq8050, GaugeRunMode::BootRom);
  EXPECT_TRUE(bus.Write(exitRom));
  EXPECT_LE(bus.Word(0x0D), 100);
}

TEST(GaugeModel, CalibrationRowsAreTheBootRomsDataFlashRows) {
  Bus bus = MakeBus(GaugeFamily::Bq9000, GaugeRunMode::Calibration);
  Bytes all;
  for (int row = 0; row < 256; ++row) {
    const Bytes answer = bus.CalibrationRow(row);
    ASSERT_EQ(answer[0], 32) << row;
    all.insert(all.end(), answer.begin() + 1, answer.end());
  }
  EXPECT_EQ(all, FreshDataFlash(GaugeFamily::Bq9000));
  // Outside calibration mode the row commands are unknown ones.
  Bus firmware = MakeBus(GaugeFamily::Bq9000, GaugeRunMode::Firmware);
  EXPECT_EQ(firmware.CalibrationRow(3), Bytes(33, 0));
}

TEST(GaugeModel, FaultsHitOnlyTheirRow) {
  GaugeFaults faults;
  faults.badRows.set(5);
  faults.badRows.set(11);
  faults.readFailRows.set(7);
  faults.calRowLength[9] = 33;
  faults.calRowLength[10] = 0;

  for (GaugeFamily family : kFamilies) {
    SCOPED_TRACE(FamilyName(family));
    Bus bus = MakeBus(family, GaugeRunMode::BootRom, faults);
    const Bytes fresh = FreshDataFlash(family);
    // A read-fail row is not acknowledged; its neighbours are.
    bool acked = true;
    EXPECT_TRUE(bus.Write({0x09, 0xE0, 0x40}));
    bus.Read(0x0C, 33, &acked);
    EXPECT_FALSE(acked);
    EXPECT_EQ(bus.BootRomRow(0x4000 + 32 * 6), WithLength(RowOf(fresh, 6)));
    EXPECT_EQ(bus.BootRomRow(0x4000 + 32 * 8), WithLength(RowOf(fresh, 8)));

    // A bad row never holds what was written, whatever it was: exactly one bit differs, a
    // bit that should be clear when the row has one (5), else a bit cleared in a row written
    // all 0xFF, as a fresh image's unused rows are (11). A good row keeps it all.
    EXPECT_TRUE(bus.Write(EraseCommand(family)));
    const Bytes erased(32, 0xFF);
    for (size_t row : {4, 5, 6}) EXPECT_TRUE(bus.Write(RowWrite(family, row, RowOf(fresh, row))));
    for (size_t row : {10, 11}) EXPECT_TRUE(bus.Write(RowWrite(family, row, erased)));
    const Bytes& flash = bus.gauge->DataFlash();
    EXPECT_EQ(RowOf(flash, 4), RowOf(fresh, 4));
    EXPECT_EQ(RowOf(flash, 6), RowOf(fresh, 6));
    EXPECT_EQ(RowOf(flash, 10), erased);
    int differingBits = 0, clearedBits = 0;
    for (size_t i = 0; i < 32; ++i) {
      const uint8_t extra = RowOf(flash, 5)[i] ^ RowOf(fresh, 5)[i];
      EXPECT_EQ(extra & RowOf(fresh, 5)[i], 0);  // only a set bit that should be clear
      differingBits += __builtin_popcount(extra);
      clearedBits += __builtin_popcount(static_cast<uint8_t>(~RowOf(flash, 11)[i]));
    }
    EXPECT_EQ(differingBits, 1);
    EXPECT_EQ(clearedBits, 1);
  }

  Bus cal = MakeBus(GaugeFamily::Bq9000, GaugeRunMode::Calibration, faults);
  const Bytes fresh = FreshDataFlash(GaugeFamily::Bq9000);
  EXPECT_EQ(cal.CalibrationRow(8), WithLength(RowOf(fresh, 8)));
  Bytes longRow = WithLength(RowOf(fresh, 9));
  longRow[0] = 33;
  longRow.push_back(0);
  ASSERT_TRUE(cal.Write({0x40, 0x20, 0x41}));
  EXPECT_EQ(cal.Read(0x43, 34), longRow);
  EXPECT_EQ(cal.CalibrationRow(10), Bytes(33, 0));
  // Calibration reads are not Boot ROM reads: the read-fail row answers.
  EXPECT_EQ(cal.CalibrationRow(7), WithLength(RowOf(fresh, 7)));
}

}  // namespace
