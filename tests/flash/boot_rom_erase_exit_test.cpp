// Key C (a bq9000's data-flash erase on its own) and key E (leaving the Boot ROM).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flash/boot_rom_erase.h"
#include "flash/boot_rom_exit.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/flash/flash_bench.h"

using ::testing::HasSubstr;

namespace {

using Writes = std::vector<std::vector<uint8_t>>;

// Coloured form of the banner printed once the version reads 0x9002; the table below compares it
// through Plain, and the erase case also checks it raw right after the version line.
const std::string kEraseBanner =
    "<13>" + Rule(49) +
    "\n<14>              BRENNOLT\n\n<12>           Erase <15>EEPROM(data) in BOOT-mode\n<13>" +
    Rule(49) +
    "\n\n<14>            Erasing eeprom(data) flash\n\n<11>                     Pause...\n\n";

class EraseTest : public FlashTest {};

// One case per outcome of the version check: 0x9002 leads to the erase, 0x0502 to the refusal box
// with nothing written.
TEST_F(EraseTest, ErasesOnlyABq9000BootRom) {
  // version is what the fake gauge reports, plain is the whole screen with colours removed, writes
  // are the bytes sent, pauses are the sleeps in milliseconds.
  struct Case {
    uint16_t version;
    std::string plain;
    Writes writes;
    std::vector<uint32_t> pauses;
  };
  // The leading 1 ms pause appears in both cases, so it comes before the decision; only the erase
  // adds the second 1 ms and the 4000 ms pause.
  const Case cases[] = {
      {0x9002,
       " Read(0x0d) = 0x9002\n" + Plain(kEraseBanner) + Rule(49) +
           "\n        Erasing EEPROM(data) flash = Done!\n" + Rule(49) + "\n\n",
       {{0x11, 0x35, 0x6C}},
       {1, 1, 4000}},
      {0x0502,
       " Read(0x0d) = 0x0502\n" + Rule(39) +
           "\n       bq9000 not in BOOT-ROM mod\n\n      Please " + "Enter to BOOT-ROM mod\n" +
           Rule(39) + "\n",
       {},
       {1}},
  };
  // The version is set before Attach, and the call log, the erase counter and the screen are
  // cleared per case, so each case checks only its own run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    fake::Reset();
    gauge.version = c.version;
    gauge.Attach();
    gauge.erases = 0;
    ClearOutput();

    EraseDataFlash();

    std::string out = Output();
    EXPECT_EQ(Plain(out), c.plain);
    EXPECT_EQ(fake::Fake().Writes(), c.writes);
    // Both paths read exactly once, command 0x0D; the refusal does nothing beyond that read.
    EXPECT_EQ(fake::Fake().ReadCommands(), std::vector<uint8_t>{0x0D});
    EXPECT_EQ(Sleeps(), c.pauses);
    // An empty write list marks the refusal case, whose coloured text is checked here because the
    // table holds only plain text.
    if (c.writes.empty()) {
      EXPECT_THAT(out,
                  HasSubstr("<14> Read(0x0d) = 0x0502\n<15>" + Rule(39) +
                            "\n<12>       bq9000 not in BOOT-ROM mod\n\n<14>      Please Enter "
                            "to BOOT-ROM mod\n<12>" +
                            Rule(39) + "\n"));
    } else {
      EXPECT_THAT(out, HasSubstr("<14> Read(0x0d) = 0x9002\n" + kEraseBanner));
      EXPECT_TRUE(out.ends_with("<11>" + Rule(49) +
                                "\n<10>        Erasing EEPROM(data) flash = Done!\n<11>" +
                                Rule(49) + "\n\n"));
      // The fake gauge counts the erases it performed; exactly one must have taken.
      EXPECT_EQ(gauge.erases, 1);
      // The 4 s pause follows the write.
      auto names = fake::Fake().Names();
      // Guards the indexing below; with pauses 1, 1, 4000, two trailing Sleep names mean the last
      // two pauses come after every other recorded call.
      ASSERT_GE(names.size(), 2u);
      EXPECT_EQ(names[names.size() - 2], "Sleep");
      EXPECT_EQ(names.back(), "Sleep");
    }
  }
}

TEST_F(EraseTest, EraseTheGaugeDidNotTakeSaysFailed) {
  // Refuses any write whose first byte is 0x11, which is the erase write from the table above.
  gauge.nackWrite = [](const std::vector<uint8_t>& b) { return b[0] == 0x11; };
  gauge.Attach();

  EraseDataFlash();

  std::string out = Output();
  EXPECT_TRUE(out.ends_with("<11>" + Rule(49) +
                            "\n<12>        Erasing EEPROM(data) flash = FAILED!\n<11>" + Rule(49) +
                            "\n\n"))
      << out;
  EXPECT_THAT(out, HasSubstr("HID_SMBUS_S0_ERROR"));
  // The pauses match the successful erase, so a refused erase still waits the full 4000 ms before
  // saying FAILED!.
  EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{1, 1, 4000}));
}

// A version read the bridge refuses leaves an older word in the buffer; a stale 0x9002
// must neither lead to an erase nor be shown as the gauge's answer.
TEST_F(EraseTest, UnreadVersionNeverErasesAndShowsAsZero) {
  // Stored low byte first, so the stale word reads as 0x9002.
  session.readBuffer[0] = 0x02;
  session.readBuffer[1] = 0x90;
  // Makes the version read request fail, so the buffer keeps the stale bytes.
  fake::Fake().statuses["HidSmbus_AddressReadRequest"] = {HID_SMBUS_DEVICE_IO_FAILED};

  EraseDataFlash();

  EXPECT_THAT(Plain(Output()), HasSubstr(" Read(0x0d) = 0x0000\n" + Rule(39) +
                                         "\n       bq9000 not in BOOT-ROM mod\n"));
  // Not a single write request, the erase included.
  EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
}

class ExitTest : public FlashTest {};

TEST_F(ExitTest, SendsTheExitByteAloneInEveryMode) {
  // The exit must not depend on the mode the session believes the gauge is in.
  for (GaugeMode mode : {ModeNormal, ModeBootRom9000, ModeBootRom80xx, ModeCalibration}) {
    SCOPED_TRACE(mode);
    fake::Reset();
    gauge.Attach();
    ClearOutput();
    // The mode is set after Attach, and forceReadResponse is cleared so the check below proves
    // ExitBootRom sets it back to 1.
    session.gaugeMode = mode;
    session.forceReadResponse = 0;

    ExitBootRom();

    std::string out = Output();
    EXPECT_EQ(Plain(out), "\n" + Rule(52) + "\n    Exiting Boot-ROM and starting Program flash!\n" +
                              Rule(52) + "\n            Exiting Boot-ROM - Done !!!\n" + Rule(52) +
                              "\n");
    EXPECT_THAT(out, HasSubstr("<15>\n" + Rule(52) +
                               "\n<14>    Exiting Boot-ROM and starting Program flash!\n<15>" +
                               Rule(52) + "\n"));
    EXPECT_TRUE(
        out.ends_with("<10>            Exiting Boot-ROM - Done !!!\n<15>" + Rule(52) + "\n"));
    // One write, the single byte 0x08, and its second argument to HidSmbus_WriteRequest is the
    // length 1.
    EXPECT_EQ(fake::Fake().Writes(), Writes{{0x08}});
    EXPECT_EQ(fake::Fake().CallsNamed("HidSmbus_WriteRequest")[0].args[1], 1);
    // The exit sends its byte and never reads an answer.
    EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
    // One 2000 ms pause, and it is the last recorded call.
    EXPECT_EQ(Sleeps(), std::vector<uint32_t>{2000});
    EXPECT_EQ(fake::Fake().Names().back(), "Sleep");
    EXPECT_EQ(session.forceReadResponse, 1);
    EXPECT_EQ(fake::Fake().config.autoReadRespond, 0);
  }
}

TEST_F(ExitTest, ExitTheGaugeDidNotTakeSaysFailed) {
  // Every write is refused, so the exit byte never takes.
  gauge.nackWrite = [](const std::vector<uint8_t>&) { return true; };
  gauge.Attach();

  ExitBootRom();

  std::string out = Output();
  EXPECT_TRUE(
      out.ends_with("<12>            Exiting Boot-ROM - FAILED !!!\n<15>" + Rule(52) + "\n"))
      << out;
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Done")));
  // A refused exit still pauses 2000 ms before reporting FAILED.
  EXPECT_EQ(Sleeps(), std::vector<uint32_t>{2000});
}

}  // namespace
