/*
 * Simulates a gauge on the fake bridge and provides the fixture and helpers that the flash tests
 * use. Attach installs write and read handlers. Writes set address registers (0x09 for data, 0x00
 * for program, 0x40 for calibration rows), erase the data, or program it. Reads answer from those
 * registers. The handlers capture the gauge by pointer and read its fields on each call, so a test
 * can change faults or contents between calls. SetUp moves into a fresh temporary directory, so
 * relative image names land there, and TearDown returns and removes it. Plain, Rule and
 * Occurrences build and inspect expected screen text.
 */
#include "tests/flash/flash_bench.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/console.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/portable.h"

namespace {

// Little-endian: the byte at `at` is the low byte, so {0x35, 0x6C} gives 0x6C35.
uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

std::vector<uint8_t> WordReply(uint16_t w) {
  return {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
}

// Count byte 32, then the 32 bytes at offset of flash (zeros outside it).
std::vector<uint8_t> RowReply(const std::vector<uint8_t>& flash, size_t offset) {
  // A count byte of 32 followed by 32 bytes; bytes past the end of flash stay 0, so a read near
  // the end is padded rather than out of range.
  std::vector<uint8_t> reply(33, 0);
  reply[0] = 32;
  for (size_t i = 0; i < 32 && offset + i < flash.size(); i++) reply[1 + i] = flash[offset + i];
  return reply;
}

}  // namespace

void FlashGauge::Attach() {
  fake::Fake().onWrite = [this](const std::vector<uint8_t>& b) {
    // The fault predicate is checked before anything else, so a write that is not acknowledged
    // changes no register and no flash.
    if (nackWrite && nackWrite(b)) return false;
    if (b.empty()) return true;
    // Programming ANDs the new bytes into flash, so it can only clear bits, as real flash does:
    // 0xF0 written over 0x3C leaves 0x30, and only an erase brings bits back. For stuckRow, bit 0
    // of the row's first byte is forced back on afterwards, so writing an even value there never
    // takes.
    auto program = [this](size_t offset, const uint8_t* bytes) {
      for (size_t i = 0; i < 32 && offset + i < data.size(); i++) {
        data[offset + i] &= bytes[i];
        if (static_cast<int>(offset / 32) == stuckRow && i == 0) data[offset] |= 1;
      }
    };
    // The Boot ROM kind picks both the accepted erase command and the row-write format below.
    bool rom9000 = version == 0x9002;
    switch (b[0]) {
      case 0x09:
        if (b.size() == 3) dataAddress = Word(b, 1);
        break;
      case 0x00:
        if (b.size() == 3) programAddress = Word(b, 1);
        break;
      case 0x40:
        if (b.size() == 3) rowAddress = Word(b, 1);
        break;
      case 0x11:
      case 0x12:
        // An erase needs the key word 0x6C35 and the command for this ROM: 0x11 when the version
        // is 0x9002, 0x12 otherwise. It fills the whole data flash with 0xFF.
        if (b.size() == 3 && Word(b, 1) == 0x6C35 && (b[0] == 0x11) == rom9000) {
          std::fill(data.begin(), data.end(), 0xFF);
          erases++;
        }
        break;
      case 0x0F:
        // bq9000 row write: 36 bytes, with 0x22 in byte 1, an absolute address in bytes 2–3, and
        // data from byte 4. Address 0x4040 gives offset 0x40, which is row 2.
        if (rom9000 && b.size() == 36 && b[1] == 0x22) program(Word(b, 2) - 0x4000u, &b[4]);
        break;
      case 0x10:
        // Other ROM: 35 bytes, with 0x21 in byte 1, the row number in byte 2 (scaled by 32), and
        // data from byte 3.
        if (!rom9000 && b.size() == 35 && b[1] == 0x21) program(b[2] * 32u, &b[3]);
        break;
      case 0x08:
        if (b.size() == 1) exits++;
        break;
    }
    // Unknown commands and malformed writes are still acknowledged; they just change nothing.
    return true;
  };
  fake::Fake().onRead = [this](uint8_t command, uint16_t length) -> fake::GaugeReply {
    // The fault predicate sees the register that this read command uses, or 0 for commands without
    // one.
    uint16_t address = command == 0x0C   ? dataAddress
                       : command == 0x03 ? programAddress
                       : command == 0x43 ? rowAddress
                                         : 0;
    if (nackRead && nackRead(command, address)) return {{}, false};
    switch (command) {
      case 0x0D:
        return {WordReply(version)};
      case 0x72:
        return {WordReply(calibration)};
      case 0x0C:
        return {RowReply(data, address - 0x4000u)};
      case 0x03:
        return {RowReply(program, address)};
      case 0x43: {
        size_t offset = address - 0x4000u;
        // rowLength sets both the count byte and how many data bytes follow. Row length 33 gives a
        // count byte of 33 with 33 bytes after it.
        int n = rowLength ? rowLength(static_cast<int>(offset / 32)) : 32;
        std::vector<uint8_t> reply(static_cast<size_t>(n) + 1, 0);
        reply[0] = static_cast<uint8_t>(n);
        for (size_t i = 0; i < static_cast<size_t>(n) && offset + i < data.size(); i++)
          reply[1 + i] = data[offset + i];
        // The reply is cut or zero-padded to the requested length. With a length of 0, the reply
        // is {0} followed by zeros.
        reply.resize(length, 0);
        return {reply};
      }
    }
    // Any other command reads back zeros of the requested length.
    return {std::vector<uint8_t>(length, 0)};
  };
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // The i/32 term shifts each row's values, so no two rows are alike. With seed 1, byte 0 is 1 and
  // byte 32 is (224 + 1 + 1) % 251 = 226. Mod 251 keeps every byte at 250 or below, so the
  // contents are never all 0xFF.
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>((i * 7 + i / 32 + seed) % 251);
  return bytes;
}

void FlashTest::SetUp() {
  ScreenTest::SetUp();
  // The current directory is saved so TearDown can return to it. Tests then use bare file names
  // inside the fresh directory.
  home_ = std::filesystem::current_path().string();
  dir_ = MakeTempDirectory("brennolt-flash-");
  ASSERT_NE(dir_, "");
  std::error_code ec;
  std::filesystem::current_path(dir_, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The data flash is 8192 bytes and the program flash 0xE000, each with its own seed so the two
  // differ.
  gauge.data = Pattern(8192, 1);
  gauge.program = Pattern(0xE000, 2);
  gauge.Attach();
}

void FlashTest::TearDown() {
  std::error_code ec;
  // The test first returns to the saved directory and then removes the temporary one. Errors go
  // into ec, so a failed cleanup does not throw.
  std::filesystem::current_path(home_, ec);
  EXPECT_FALSE(ec) << ec.message();
  // Give back write permission that a test took away, so the directory can go.
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
  ScreenTest::TearDown();
}

// Sets the gauge and the session together. A bq9000 has version 0x9002, 8192 bytes of data and
// readable program flash. The other kind has 0x0502, 2048 bytes and no readable program flash. The
// resize trims or extends the data to match.
void FlashTest::BootRom(GaugeMode mode) {
  session.gaugeMode = mode;
  if (mode == ModeBootRom9000) {
    gauge.version = 0x9002;
    session.bootRomVersion = 0x9002;
    session.dataFlashSize = 8192;
    session.programFlashReadable = 1;
    gauge.data.resize(8192);
  } else {
    gauge.version = 0x0502;
    session.bootRomVersion = 0x0502;
    session.dataFlashSize = 2048;
    session.programFlashReadable = 0;
    gauge.data.resize(2048);
  }
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A missing or unreadable file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& name, const std::string& bytes) {
  WriteFile(name, Bytes(bytes));
}

bool Exists(const std::string& name) {
  return std::filesystem::exists(name);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint32_t> Sleeps() {
  std::vector<uint32_t> out;
  // The first argument of each recorded Sleep call, in the order the calls were made.
  for (const fake::Call& c : fake::Fake().CallsNamed("Sleep"))
    out.push_back(static_cast<uint32_t>(c.args[0]));
  return out;
}

size_t Occurrences(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  // The search resumes after each match, so overlaps do not count: "aa" occurs once in "aaa".
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    count++;
  return count;
}

std::string Plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '<') {
      size_t close = text.find('>', i);
      if (close != std::string::npos && close > i + 1 &&
          text.find_first_not_of("0123456789", i + 1) == close) {
        i = close;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string Rule(int n) {
  return std::string(static_cast<size_t>(n), '-');
}

#ifndef _WIN32
std::string RunWithFileSizeLimit(size_t limitBytes, const std::string& keys, void (*command)()) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "pipe failed";
  // Buffers are flushed before fork so that text pending in the parent is not written a second
  // time by the child.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    char* text = nullptr;
    size_t length = 0;
    char* dotText = nullptr;
    size_t dotLength = 0;
    // The screen and dot streams are kept in memory so that only files the command writes count
    // against the limit; keys are fed in through a temporary file.
    FILE* screen = open_memstream(&text, &length);
    FILE* dots = open_memstream(&dotText, &dotLength);
    FILE* in = tmpfile();
    if (!screen || !dots || !in) _exit(2);
    fputs(keys.c_str(), in);
    rewind(in);
    con::SetStreams(screen, dots, in);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child. Only the soft limit is lowered.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    limit.rlim_cur = static_cast<rlim_t>(limitBytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    // Once the command has run, only the screen text is sent back through the pipe, written in
    // full. Exit codes 2–5 mark setup or pipe failures.
    command();
    fflush(screen);
    for (size_t at = 0; at < length;) {
      const ssize_t n = write(pipeEnds[1], text + at, length - at);
      if (n <= 0) _exit(5);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // The parent closes its write end so that read returns 0 once the child has exited.
  close(pipeEnds[1]);
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  // A failed fork, a failed wait, an abnormal exit or a non-zero status appends a note to the
  // returned text, so the output checks fail visibly.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    text += "\n[the command's process failed: status " + std::to_string(status) + "]";
  return text;
}
#endif
