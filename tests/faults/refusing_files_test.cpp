// Files and directories that refuse: a working directory that cannot be written, an image
// file kept read-only, an image name taken by a directory, an EEPROM-WR.bin that cannot be
// read. The program says so in its own words, goes on as it does for a file that cannot be
// opened, and loses nothing: earlier images stay, the pack is not touched by a write that
// could not read its image. The program runs as an ordinary user, for whom permissions hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/faults/sim_session.h"

namespace {

using faults::RunSim;
using faults::SimResult;

const std::string kEarlier = "an earlier image the user keeps";

// How a name is prepared before the run.
enum class Kind { Writable, ReadOnly, Unreadable, Directory, Fifo, Device };

struct Prepared {
  const char* name;
  Kind kind;
};

struct RefusalCase {
  const char* name;
  const char* pack;
  const char* keys;
  bool readOnlyDir;
  std::vector<Prepared> files;
  std::vector<std::string> lines;     // shown, in this order
  std::vector<std::string> absent;    // never shown
  std::vector<std::string> replaced;  // images that end up new (all others stay as they were)
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kEepromError = "      Error opening file EEPROM.bin\n";
const std::string kProgramError = "      Error opening file PROGRAM.bin\n";
const std::string kBackupError = "        Error opening file EEPROM-BACKUP.bin\n";
const std::string kQuestion = "       Want to read PROGRAM.bin Y-Yes N-No: ";
const std::string kEepromDone = "           Reading EEPROM(data) = Done!\n";
const std::string kProgramDone = "           Reading Program flash = Done!\n";

std::vector<RefusalCase> Cases() {
  return {
      {"ReadOnlyDirectoryRead",
       "bq9000-rom",
       "R\ny\n0\n",
       true,
       {{"EEPROM.bin", Kind::Writable}, {"PROGRAM.bin", Kind::Writable}},
       {kEepromError, kQuestion, kProgramError},
       {"Done"},
       {}},
      {"ReadOnlyDirectoryBackup",
       "bq9000-cal",
       "7\n0\n",
       true,
       {{"EEPROM-BACKUP.bin", Kind::Writable}},
       {kBackupError},
       {"Done", "Error Read EEPROM"},
       {}},
      {"ReadOnlyEeprom",
       "bq9000-rom",
       "R\ny\n0\n",
       false,
       {{"EEPROM.bin", Kind::ReadOnly}, {"PROGRAM.bin", Kind::Writable}},
       {kEepromError, kQuestion, kProgramDone},
       {kEepromDone},
       {"PROGRAM.bin"}},
      {"ReadOnlyEeprom80xx",
       "bq8050-rom",
       "R\n0\n",
       false,
       {{"EEPROM.bin", Kind::ReadOnly}},
       {kEepromError},
       {"Done", "Want to read"},
       {}},
      {"ReadOnlyProgram",
       "bq9000-rom",
       "R\ny\n0\n",
       false,
       {{"EEPROM.bin", Kind::Writable}, {"PROGRAM.bin", Kind::ReadOnly}},
       {kEepromDone, kQuestion, kProgramError},
       {kProgramDone},
       {"EEPROM.bin"}},
      {"ReadOnlyBackup",
       "bq9000-cal",
       "7\n0\n",
       false,
       {{"EEPROM-BACKUP.bin", Kind::ReadOnly}},
       {kBackupError},
       {"Done"},
       {}},
      {"EepromIsADirectory",
       "bq9000-rom",
       "R\nn\n0\n",
       false,
       {{"EEPROM.bin", Kind::Directory}},
       {kEepromError, kQuestion},
       {"Done"},
       {}},
      {"ProgramIsADirectory",
       "bq9000-rom",
       "R\ny\n0\n",
       false,
       {{"EEPROM.bin", Kind::Writable}, {"PROGRAM.bin", Kind::Directory}},
       {kEepromDone, kProgramError},
       {kProgramDone},
       {"EEPROM.bin"}},
      {"BackupIsADirectory",
       "bq9000-cal",
       "7\n0\n",
       false,
       {{"EEPROM-BACKUP.bin", Kind::Directory}},
       {kBackupError},
       {"Done"},
       {}},
  };
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` the unprivileged user's, as if that user had made it.
void GiveAway(const std::string& path) {
  if (geteuid() != 0) return;
  ASSERT_EQ(chown(path.c_str(), faults::UnprivilegedUid(), faults::UnprivilegedGid()), 0);
}

void Prepare(const std::string& path, Kind kind, const std::string& contents) {
  if (kind == Kind::Directory) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  } else if (kind == Kind::Fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);  // nobody ever writes to it
  } else if (kind == Kind::Device) {
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    return;
  } else {
    faults::WriteFile(path, contents);
  }
  GiveAway(path);
  if (kind == Kind::ReadOnly) chmod(path.c_str(), 0444);
  if (kind == Kind::Unreadable) chmod(path.c_str(), 0000);
}

class RefusingFiles : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusingFiles, SaysSoAndKeepsEverything) {
  const RefusalCase& c = GetParam();
  faults::TempDir root;
  const std::string work = root / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  GiveAway(work);
  for (const Prepared& p : c.files) Prepare(work + "/" + p.name, p.kind, kEarlier);
  const std::vector<std::string> before = faults::ListDir(work);
  if (c.readOnlyDir) chmod(work.c_str(), 0555);

  faults::SimOptions options{work, c.keys, {std::string("BRENNOLT_SIM=") + c.pack}};
  options.unprivileged = true;
  const SimResult run = RunSim(options);
  ASSERT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.err;

  size_t at = 0;
  for (const std::string& line : c.lines) {
    const size_t found = run.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << run.out;
    at = found + line.size();
  }
  for (const std::string& text : c.absent)
    EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;

  // Nothing new (no temporary file either), and every earlier image as it was.
  EXPECT_EQ(faults::ListDir(work), before);
  for (const Prepared& p : c.files) {
    const std::string path = work + "/" + p.name;
    if (p.kind == Kind::Directory) {
      EXPECT_TRUE(IsDirectory(path)) << p.name;
      continue;
    }
    std::string bytes;
    ASSERT_TRUE(faults::ReadFile(path, bytes)) << p.name;
    const bool replaced =
        std::find(c.replaced.begin(), c.replaced.end(), p.name) != c.replaced.end();
    if (replaced) {
      EXPECT_NE(bytes, kEarlier) << p.name;
    } else {
      EXPECT_EQ(bytes, kEarlier) << p.name << " changed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, RefusingFiles, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// An EEPROM-WR.bin that cannot be read, or that is not a regular file: the write stops before
// the erase, without waiting on a FIFO or a device, and the pack's data flash is as it was.
struct WriteImageCase {
  const char* name;
  Kind kind;
  std::vector<std::string> anyOf;  // one of these refusals is shown
};

void PrintTo(const WriteImageCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusingImage : public ::testing::TestWithParam<WriteImageCase> {};

TEST_P(RefusingImage, NothingSentToTheGauge) {
  const WriteImageCase& c = GetParam();
  faults::TempDir root;
  const std::string work = root / "work", state = root / "state", check = root / "check";
  for (const std::string& d : {work, state, check}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    GiveAway(d);
  }
  Prepare(work + "/EEPROM-WR.bin", c.kind, std::string(8192, '\0'));

  faults::SimOptions write{
      work, "W\n0\n", {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_STATE=" + state}};
  write.unprivileged = true;
  write.timeLimitMs = 10000;
  const SimResult run = RunSim(write);
  ASSERT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  bool refused = false;
  for (const std::string& line : c.anyOf)
    refused = refused || run.out.find(line) != std::string::npos;
  EXPECT_TRUE(refused) << run.out;
  EXPECT_EQ(run.out.find("Erasing"), std::string::npos) << run.out;

  // The pack's data flash as a fresh pack holds it.
  auto readBack = [&](const std::vector<std::string>& settings) {
    faults::TempDir dir;
    faults::SimOptions read{dir.Path(), "R\nn\n0\n", settings};
    const SimResult r = RunSim(read);
    std::string bytes;
    EXPECT_TRUE(faults::ReadFile(dir / "EEPROM.bin", bytes)) << r.out;
    return bytes;
  };
  const std::string afterwards =
      readBack({"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_STATE=" + state});
  const std::string fresh = readBack({"BRENNOLT_SIM=bq9000-rom"});
  EXPECT_EQ(afterwards.size(), 8192u);
  EXPECT_EQ(afterwards, fresh) << "the pack's data flash changed";
}

const std::string kWriteOpenError =
    "         Error opening file "
    "EEPROM-WR.bin\n\n-------------------------------------------------\n\n";

INSTANTIATE_TEST_SUITE_P(
    Sessions, RefusingImage,
    ::testing::Values(WriteImageCase{"Unreadable", Kind::Unreadable, {kWriteOpenError}},
                      WriteImageCase{"Directory", Kind::Directory, {kWriteOpenError}},
                      WriteImageCase{"Fifo", Kind::Fifo, {kWriteOpenError}},
                      WriteImageCase{"Device", Kind::Device, {kWriteOpenError}}),
    [](const ::testing::TestParamInfo<WriteImageCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
