// The bytes each call puts on the wire, written out by hand from the CP2112's report layouts.
#include <functional>
#include <string>

#include "platform/cp2112/cp2112_reports.h"
#include "tests/cp2112/bridge_bench.h"

namespace {

// Reads one byte from each two-digit hex pair at a stride of three characters, one pair plus its
// separator. The loop stops once fewer than two characters remain. For example "0F 22" gives 0x0F
// at i=0 and 0x22 at i=3.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 2 <= text.size(); i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The call runs on the open handle and may send several reports. Only the last report it sent is
// compared, so setup reports sent before it go unchecked.
struct WireCase {
  const char* name;
  std::function<void(HID_SMBUS_DEVICE)> call;
  Bytes expected;  // the last report the call sent
};

class ReportBytesTest : public BridgeTest {};

TEST_F(ReportBytesTest, EachCallSendsTheDocumentedReport) {
  const Bytes rowData = Pattern(32, 0x11);
  // The header is report 0x14, address 0x16 and length 0x24. The length is 36: four command bytes
  // plus 32 data bytes.
  Bytes row = Hex("14 16 24 0F 22 E0 5F");
  row.insert(row.end(), rowData.begin(), rowData.end());

  const std::vector<WireCase> cases = {
      {"start-up SMBus configuration",
       [](HID_SMBUS_DEVICE h) {
         // Each field is big-endian. For example 50000 becomes 00 00 C3 50, each 900 ms time-out
         // becomes 03 84, and 10 retries becomes 0A.
         EXPECT_EQ(HidSmbus_SetSmbusConfig(h, 50000, 0x02, 0, 900, 900, 0, 10), 0);
       },
       Hex("06 00 00 C3 50 02 00 03 84 03 84 00 00 0A")},
      {"GPIO configuration",
       [](HID_SMBUS_DEVICE h) { EXPECT_EQ(HidSmbus_SetGpioConfig(h, 0x08, 0x08, 0x06, 0), 0); },
       Hex("02 08 08 06 00")},
      {"word read request of 0x0D",
       [](HID_SMBUS_DEVICE h) {
         const uint8_t cmd[1] = {0x0D};
         EXPECT_EQ(HidSmbus_AddressReadRequest(h, 0x16, 2, 1, cmd), 0);
       },
       Hex("11 16 00 02 01 0D")},
      {"forced read of 33 bytes",
       [](HID_SMBUS_DEVICE h) {
         const uint8_t cmd[1] = {0x0C};
         uint8_t s0, s1;
         uint16_t r, b;
         // The read's final status is taken before forcing, so the forced read is the last report
         // sent. Its length 33 goes out as 00 21.
         EXPECT_EQ(HidSmbus_AddressReadRequest(h, 0x16, 33, 1, cmd), 0);
         EXPECT_EQ(HidSmbus_TransferStatusRequest(h), 0);
         EXPECT_EQ(HidSmbus_GetTransferStatusResponse(h, &s0, &s1, &r, &b), 0);
         EXPECT_EQ(HidSmbus_ForceReadResponse(h, 33), 0);
       },
       Hex("12 00 21")},
      {"transfer status request",
       [](HID_SMBUS_DEVICE h) {
         const uint8_t exit[1] = {0x08};
         EXPECT_EQ(HidSmbus_WriteRequest(h, 0x16, exit, 1), 0);
         EXPECT_EQ(HidSmbus_TransferStatusRequest(h), 0);
       },
       Hex("15 01")},
      {"bq9000 row write of row 255",
       [&](HID_SMBUS_DEVICE h) {
         Bytes data = {0x0F, 0x22, 0xE0, 0x5F};
         data.insert(data.end(), rowData.begin(), rowData.end());
         EXPECT_EQ(HidSmbus_WriteRequest(h, 0x16, data.data(), 36), 0);
       },
       row},
      {"Boot ROM exit",
       [](HID_SMBUS_DEVICE h) {
         const uint8_t exit[1] = {0x08};
         EXPECT_EQ(HidSmbus_WriteRequest(h, 0x16, exit, 1), 0);
       },
       Hex("14 16 01 08")},
  };

  // One handle serves every case. Clearing tap.sent per case makes back() that case's own last
  // report.
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    tap.sent.clear();
    c.call(handle);
    // This guards back(), which must not be called on an empty vector.
    ASSERT_FALSE(tap.sent.empty());
    EXPECT_EQ(tap.sent.back(), c.expected);
  }
}

TEST_F(ReportBytesTest, TransferStatusAnswerIsDecodedFieldByField) {
  // 16 | S0 | S1 | retries (BE) | bytes read (BE) | padding
  struct Case {
    const char* name;
    Bytes answer;
    uint8_t s0, s1;
    uint16_t retries, bytesRead;
  };
  // Both counts are big-endian. For example "01 02" gives 258 retries, "03 E8" gives 1000, and "02
  // 00" gives 512 bytes read.
  const Case cases[] = {
      {"complete after retries", Hex("16 02 05 01 02 00 21"), 0x02, 0x05, 0x0102, 0x0021},
      {"write incomplete", Hex("16 03 04 00 0A 00 00"), 0x03, 0x04, 10, 0},
      {"address not acknowledged", Hex("16 03 00 03 E8 02 00"), 0x03, 0x00, 1000, 0x0200},
  };
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
  const uint8_t command[1] = {0x08};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A read of 512 bytes, so that every count of bytes read can be its answer.
    ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 512, 1, command), 0);
    Bytes report = c.answer;
    report.resize(64, 0);
    // The test's own answer replaces the one the simulated bridge would give to the next status
    // request.
    tap.nextStatusAnswer = report;  // in place of the bridge's own answer
    ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
    // These sentinel values make any field the call leaves unwritten fail its comparison.
    uint8_t s0 = 0xEE, s1 = 0xEE;
    uint16_t retries = 0xEEEE, bytesRead = 0xEEEE;
    ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead), 0);
    EXPECT_EQ(s0, c.s0);
    EXPECT_EQ(s1, c.s1);
    EXPECT_EQ(retries, c.retries);
    EXPECT_EQ(bytesRead, c.bytesRead);
  }
}

TEST_F(ReportBytesTest, ConfigurationFieldsAreBigEndianBothWays) {
  // A configuration the chip might hold, set by someone else: 100 kHz, 1000 ms time-outs,
  // SCL-low time-out on, 3 retries.
  const Bytes report = Hex("06 00 01 86 A0 02 00 03 E8 03 E8 01 00 03");
  // The configuration is stored in the simulated chip before opening, so the library reads it back
  // from the chip.
  ASSERT_TRUE(sim.SetFeature(report.data(), report.size()));
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
  uint32_t bitRate = 0;
  uint8_t address = 0;
  // The value 7 is neither true nor false, so a flag left unwritten cannot pass.
  HID_SMBUS_BOOL autoRead = 7, sclLow = 7;
  uint16_t wt = 0, rt = 0, retries = 0;
  ASSERT_EQ(
      HidSmbus_GetSmbusConfig(handle, &bitRate, &address, &autoRead, &wt, &rt, &sclLow, &retries),
      0);
  // 00 01 86 A0 is 100000, and 03 E8 is 1000 for each time-out.
  EXPECT_EQ(bitRate, 100000u);
  EXPECT_EQ(address, 0x02);
  EXPECT_EQ(autoRead, 0);
  EXPECT_EQ(wt, 1000);
  EXPECT_EQ(rt, 1000);
  EXPECT_EQ(sclLow, 1);
  EXPECT_EQ(retries, 3);
}

// Get Version: part number and device version; a short answer or another report is none.
TEST_F(ReportBytesTest, VersionAnswerIsDecodedAndAShortOneRefused) {
  cp2112::Version v;
  const Bytes answer = Hex("05 0C 03");
  ASSERT_TRUE(cp2112::ParseVersion(answer.data(), answer.size(), v));
  EXPECT_EQ(v.partNumber, 0x0C);
  EXPECT_EQ(v.deviceVersion, 3);
  // These three cases are refused: a two-byte answer, report 0x06 in place of 0x05, and no data at
  // all.
  EXPECT_FALSE(cp2112::ParseVersion(answer.data(), 2, v));
  const Bytes other = Hex("06 0C 03");
  EXPECT_FALSE(cp2112::ParseVersion(other.data(), other.size(), v));
  EXPECT_FALSE(cp2112::ParseVersion(nullptr, 3, v));
}

// The string reports as the chip answers them: length (itself, the type byte and two bytes per
// character), type 3, UTF-16LE; never read past what arrived.
TEST(StringReports, AreDecodedToUtf8WithinTheirLength) {
  struct Case {
    const char* name;
    Bytes report;
    uint8_t id;
    bool ok;
    std::string text;
  };
  // The serial's length 0x12 is 18: the length byte, the type byte and eight characters at two
  // bytes each. In "length past the report" 0x3E claims 62 bytes, but decoding stops at the two
  // characters that arrived. In "not Latin" U+00E9 and U+043A become the two-byte UTF-8 sequences
  // C3 A9 and D0 BA.
  const Case cases[] = {
      {"serial", Hex("24 12 03 30 00 30 00 35 00 37 00 34 00 36 00 33 00 42 00"), 0x24, true,
       "0057463B"},
      {"bytes after the length", Hex("23 06 03 43 00 50 00 58 00 58 00"), 0x23, true, "CP"},
      {"length past the report", Hex("23 3E 03 41 00 42 00"), 0x23, true, "AB"},
      {"not Latin", Hex("23 06 03 E9 00 3A 04"), 0x23, true, "\xC3\xA9\xD0\xBA"},
      {"empty", Hex("24 02 03"), 0x24, true, ""},
      {"another report", Hex("23 06 03 41 00 42 00"), 0x24, false, ""},
      {"not a string descriptor", Hex("24 06 01 41 00 42 00"), 0x24, false, ""},
      {"too short", Hex("24 06"), 0x24, false, ""},
  };
  for (const Case& c : cases) {
    // The text is compared only when parsing succeeds, so the failing cases do not check whether
    // the output was left untouched.
    std::string text = "unchanged";
    EXPECT_EQ(cp2112::ParseStringReport(c.report.data(), c.report.size(), c.id, text), c.ok)
        << c.name;
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
}

}  // namespace
