// The flash commands: read, verify, write, erase, exit-rom and backup-cal, each a thin front
// end over the flash operations, with the safety a script needs: no file replaced without
// --force, nothing erased without a complete backup, nothing changed without --yes.
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/cli_commands.h"
#include "core/crc32.h"
#include "core/gauge_codes.h"
#include "core/session.h"
#include "flash/image_file.h"
#include "flash/operations.h"
#include "platform/files.h"
#include "smbus/link.h"

namespace {

using Image = std::vector<uint8_t>;

// The menu's names for the same files.
constexpr const char* kReadDefault = "EEPROM.bin";
// backup-cal's file when -o is not given. The option's default_str only shows it in the help, so
// RunBackupCal fills the empty name in itself, as RunRead does with kReadDefault.
constexpr const char* kBackupCalDefault = "EEPROM-BACKUP.bin";

// Any mode but ModeBootRom9000 is named "bq8030/bq8050". The name is only right after NeedBootRom,
// or the bq9000 check of erase, has put a Boot ROM into session.gaugeMode.
const char* KindName(GaugeMode mode) {
  return mode == ModeBootRom9000 ? "bq9000" : "bq8030/bq8050";
}

// Trusted reads, where a row is read until two reads agree, unless singleRead asks for one read
// per row.
ReadOptions Reads(const CliJob& job) {
  ReadOptions options;
  options.trusted = !job.options.singleRead;
  return options;
}

// The JSON "reads" value follows Reads: "single" exactly when options.trusted is false.
const char* ReadsKey(const CliJob& job) {
  return job.options.singleRead ? "single" : "trusted";
}

// The keys of verify's object (write's begins with them), all there from the start.
nlohmann::ordered_json VerifyShape(const CliJob& job) {
  // "rows" and "equal" stay null when the job stops before the comparison (an unreadable file, the
  // wrong mode, a wrong size). A script can then tell a verify that never ran from one that found
  // a difference.
  return {{"file", job.options.file},
          {"reads", ReadsKey(job)},
          {"rows", nullptr},
          {"equal", nullptr},
          {"differing_rows", nlohmann::ordered_json::array()},
          {"unread_rows", nlohmann::ordered_json::array()}};
}

// The rows for a message line; a long list is cut (the JSON has them all).
std::string RowList(const std::vector<int>& rows) {
  // At most this many row numbers are printed. With 15 rows the text is the first twelve numbers
  // followed by ", ...".
  constexpr size_t kShown = 12;
  std::string text;
  for (size_t i = 0; i < rows.size() && i < kShown; ++i) {
    // The separator goes before every number but the first, so "3, 7, 9" has no trailing comma.
    text += (i == 0 ? "" : ", ") + std::to_string(rows[i]);
  }
  if (rows.size() > kShown) text += ", ...";
  return text;
}

// Every row, in the order given, for the JSON beside the cut message line.
nlohmann::ordered_json RowArray(const std::vector<int>& rows) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (int row : rows) array.push_back(row);
  return array;
}

// The error line of an operation that did not go through, and its exit code: what failed, the
// row, why, and what that left ("nothing was erased").
int OperationFailed(CliJob& job, const FlashResult& result, const std::string& what,
                    const std::string& consequence = "") {
  // Only keys that have a value are added, so a failure without a row or a status leaves the
  // detail empty.
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  std::string message = what;
  // A negative row stands for a failure that belongs to no particular row, such as an erase
  // command.
  if (result.row >= 0) {
    message += Format(" at row %d", result.row);
    detail["row"] = result.row;
  }
  // Disagreeing reads and a wrong row length carry their own cause. Every other outcome adds the
  // bridge's error, but only when anyError was set; otherwise the message keeps just what failed
  // and the row.
  switch (result.outcome) {
    case FlashOutcome::ReadsDisagreed:
      message += Format(": no two of %d reads agreed", kTrustedReadAttempts);
      break;
    case FlashOutcome::WrongLength:
      message += Format(": the gauge answered a row of %d bytes, not %d", result.length, kRowSize);
      break;
    default:
      if (result.anyError) {
        message += ": " + DescribeBridgeError(result.error);
        // A success status is left out of the detail; it would say nothing about the failure.
        if (result.error.status != HID_SMBUS_SUCCESS) detail["status"] = result.error.status;
      }
      break;
  }
  // The consequence follows a semicolon. For example: "reading the data flash failed at row 5: no
  // two of N reads agreed; EEPROM.bin not written".
  if (!consequence.empty()) message += "; " + consequence;
  // Every operation failure ends with kExitFailed, whatever its outcome.
  return Fail(job, kExitFailed, message, detail);
}

// A progress bar that follows an operation's rows.
RowProgress Follow(Progress& progress) {
  // The lambda holds the Progress by reference, so the Progress must outlive the operation. Each
  // caller in this file passes a local that lives through the whole operation. The callback always
  // returns true.
  return [&progress](int done, int total) {
    ShowProgress(progress, static_cast<uint32_t>(done), static_cast<uint32_t>(total));
    return true;
  };
}

// The gauge must be in a Boot ROM; kExitDone, or the refusal.
int NeedBootRom(CliJob& job) {
  // DetectForCommand fills session.gaugeMode and the flash geometry. Its failure code is passed up
  // unchanged.
  const int detected = DetectForCommand(job);
  if (detected != kExitDone) return detected;
  // Both Boot ROMs pass here. erase checks for the bq9000 one alone.
  if (session.gaugeMode == ModeBootRom9000 || session.gaugeMode == ModeBootRom80xx) {
    return kExitDone;
  }
  return Fail(
      job, kExitWrongMode,
      std::string("the gauge is not in a Boot ROM (mode: ") + ModeText(session.gaugeMode) + ")");
}

// Writes image to name as the menu writes its images: a temporary file beside it, renamed
// over the name only when complete. The result line or the error line.
int SaveImage(CliJob& job, const std::string& name, const Image& image, const char* kind,
              nlohmann::ordered_json& files) {
  // The image goes to a temporary file beside name, which replaces name only when complete.
  ImageFile file;
  bool saved = OpenImageFile(file, name.c_str());
  // Each step runs only when the one before it succeeded: no write after a failed open, no commit
  // after a failed write.
  if (saved) saved = WriteImageRow(file, image.data(), image.size()) && CommitImageFile(file);
  if (!saved) {
    // Discarding runs on any failure, a failed open included. It leaves an existing file under
    // name untouched.
    DiscardImageFile(file);
    return Fail(job, kExitUsage, name + " could not be written: it is as it was", {{"file", name}});
  }
  // The CRC is taken over the bytes in memory, the same bytes that were written.
  const uint32_t crc = Crc32(image);
  Say(job, "%s: %zu bytes, %s, CRC-32 %08x", name.c_str(), image.size(), kind,
      static_cast<unsigned>(crc));
  // The CRC is kept as eight hex digits, so leading zeros survive. A CRC of 0xABCDEF is stored as
  // "00abcdef".
  files.push_back(
      {{"name", name}, {"kind", kind}, {"size", image.size()}, {"crc32", Format("%08x", crc)}});
  return kExitDone;
}

// The whole of an image file, for verify and write: kExitDone, or the refusal.
int LoadImage(CliJob& job, const std::string& name, Image& image) {
  // A missing name or a directory is refused here, before fopen.
  if (!files::IsRegularFile(name.c_str())) {
    return Fail(job, kExitUsage, name + " cannot be read: no such regular file", {{"file", name}});
  }
  FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return Fail(job, kExitUsage, name + " cannot be read", {{"file", name}});
  // One byte more than the largest image, so that a longer file shows as one.
  image.assign(kDataFlashSize9000 + 1, 0);
  // fread stops at the buffer's end. A file of exactly the bq9000's size plus one byte or more
  // fills it completely.
  const size_t got = std::fread(image.data(), 1, image.size(), file);
  // ferror is read before fclose; after the close the stream can no longer be asked.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return Fail(job, kExitUsage, name + " cannot be read", {{"file", name}});
  // A short file stays short. Its size is judged later by CheckImageSize, against the flash the
  // gauge reports.
  image.resize(got);
  // got can be at most one byte over kDataFlashSize9000, and that one byte only comes from a file
  // longer than any image.
  if (got > kDataFlashSize9000) {
    return Fail(job, kExitUsage,
                Format("%s holds more than %u bytes: no data-flash image", name.c_str(),
                       kDataFlashSize9000),
                {{"file", name}});
  }
  return kExitDone;
}

int CheckImageSize(CliJob& job, const std::string& name, const Image& image) {
  // Only an exact size passes: a short file is not padded and a long one is not cut.
  // session.dataFlashSize comes from detection, so this check must run after NeedBootRom.
  if (image.size() == session.dataFlashSize) return kExitDone;
  return Fail(job, kExitUsage,
              Format("%s holds %zu bytes; the %s's data flash holds %u", name.c_str(), image.size(),
                     KindName(session.gaugeMode), session.dataFlashSize),
              {{"file", name}});
}

std::string DefaultBackupName() {
  // Local time to the second. Two writes in the same second get the same name, and the second is
  // refused by CheckOutputFile unless --force is given.
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "unknown-time";
  // localtime can return null. The name then keeps "unknown-time" in place of the stamp.
  if (const std::tm* local = std::localtime(&now)) {
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local);
  }
  return std::string("data-flash-before-write-") + stamp + ".bin";
}

// Reads the data flash and compares it with image: kExitDone when equal, kExitDiffers with
// the rows, or kExitFailed when a row could not be read.
int CompareWithFlash(CliJob& job, const Image& image, const std::string& name) {
  Progress progress;
  StartProgress(job, progress, "verify");
  const FlashResult result = BootRomVerify(image, Reads(job), Follow(progress));
  EndProgress(progress);
  // The row count is set before any outcome is judged, so the JSON has it even when the read-back
  // failed.
  job.result["rows"] = image.size() / kRowSize;
  job.result["differing_rows"] = RowArray(result.differingRows);
  job.result["unread_rows"] = RowArray(result.unreadRows);
  // Unread rows are checked before the outcome. The copy points the error line at the first unread
  // row; the JSON still lists them all.
  if (!result.unreadRows.empty()) {
    FlashResult failed = result;
    failed.row = result.unreadRows.front();
    return OperationFailed(job, failed, "reading the data flash back failed");
  }
  if (result.outcome != FlashOutcome::Done) {
    return OperationFailed(job, result, "reading the data flash back failed");
  }
  if (!result.differingRows.empty()) {
    job.result["equal"] = false;
    // The plain result line on standard output, printed before the error line on standard error.
    // With --json only the error reaches the object, beside "differing_rows".
    Say(job, "%s differs from the data flash in %zu of %zu rows: %s", name.c_str(),
        result.differingRows.size(), image.size() / kRowSize,
        RowList(result.differingRows).c_str());
    return Fail(job, kExitDiffers,
                Format("%s differs from the data flash in %zu of %zu rows: %s", name.c_str(),
                       result.differingRows.size(), image.size() / kRowSize,
                       RowList(result.differingRows).c_str()));
  }
  // "equal" becomes true only here, after every row was read and none differed.
  job.result["equal"] = true;
  Say(job, "%s equals the data flash (%zu rows)", name.c_str(), image.size() / kRowSize);
  return kExitDone;
}

}  // namespace

// default_str only shows the name in the help. RunRead fills an empty output itself.
void AddReadOptions(CLI::App& command, CliOptions& o) {
  command.add_option("-o,--output", o.output, "the data flash's file")
      ->type_name("DATA")
      ->default_str(kReadDefault);
  command.add_option("--program", o.programOutput, "also the bq9000 program flash, to PROG")
      ->type_name("PROG");
  command.add_flag("--force", o.force, "replace files that exist");
  AddSingleReadOption(command, o);
}

int RunRead(CliJob& job) {
  // The default is filled in before o is bound, so every later use of o.output sees it.
  if (job.options.output.empty()) job.options.output = kReadDefault;
  const CliOptions& o = job.options;
  job.result = {{"reads", ReadsKey(job)}, {"files", nlohmann::ordered_json::array()}};
  // The two names are compared as strings, before any file or the gauge is touched.
  if (!o.programOutput.empty() && o.programOutput == o.output) {
    return Fail(job, kExitUsage, "the data flash and the program flash need two files");
  }
  // Both output files are checked before the gauge is detected, so a refusal costs no flash reads.
  int code = CheckOutputFile(job, o.output);
  if (code == kExitDone && !o.programOutput.empty()) code = CheckOutputFile(job, o.programOutput);
  if (code != kExitDone) return code;
  code = NeedBootRom(job);
  if (code != kExitDone) return code;
  // Only the value 1 of programFlashReadable allows --program. The mode check alone does not
  // settle it.
  if (!o.programOutput.empty() && session.programFlashReadable != 1) {
    return Fail(job, kExitWrongMode, "only a bq9000 Boot ROM gives its program flash");
  }

  // Every command in this file calls ConfigureReads(true) before its row reads.
  ConfigureReads(true);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  Image image;
  Progress progress;
  StartProgress(job, progress, "data flash");
  FlashResult result = BootRomReadDataFlash(image, Reads(job), Follow(progress));
  EndProgress(progress);
  if (result.outcome != FlashOutcome::Done) {
    // The outcome's error line names the data file as not written. The program flash is then never
    // read.
    code = OperationFailed(job, result, "reading the data flash failed", o.output + " not written");
  } else {
    code = SaveImage(job, o.output, image, "data flash", files);
  }

  // The program flash is read only after the data flash's file was saved. image and progress are
  // used again for it.
  if (code == kExitDone && !o.programOutput.empty()) {
    StartProgress(job, progress, "program flash");
    result = BootRomReadProgramFlash(image, Reads(job), Follow(progress));
    EndProgress(progress);
    if (result.outcome != FlashOutcome::Done) {
      code = OperationFailed(
          job, result, "reading the program flash failed; " + o.programOutput + " not written");
    } else {
      code = SaveImage(job, o.programOutput, image, "program flash", files);
    }
  }
  // files holds only the files saved. A failed program flash still leaves the data flash's entry
  // in the result.
  job.result["files"] = files;
  return code;
}

void AddVerifyOptions(CLI::App& command, CliOptions& o) {
  // CLI11 refuses a verify without FILE before RunVerify runs.
  command.add_option("FILE", o.file, "the image to compare the data flash with")->required();
  AddSingleReadOption(command, o);
}

// The order goes from cheap to dear: the local file, then the gauge's mode, then the size, which
// needs the geometry that detection sets.
int RunVerify(CliJob& job) {
  job.result = VerifyShape(job);
  Image image;
  int code = LoadImage(job, job.options.file, image);
  if (code == kExitDone) code = NeedBootRom(job);
  if (code == kExitDone) code = CheckImageSize(job, job.options.file, image);
  if (code != kExitDone) return code;
  ConfigureReads(true);
  return CompareWithFlash(job, image, job.options.file);
}

void AddWriteOptions(CLI::App& command, CliOptions& o) {
  command.add_option("FILE", o.file, "the image to write")->required();
  // The backup file's name. Left empty, a timestamped name is made at run time.
  CLI::Option* backup =
      command.add_option("--backup", o.backup,
                         "the data flash as it was, kept before the erase (default "
                         "data-flash-before-write-YYYYMMDD-HHMMSS.bin)");
  backup->type_name("FILE");
  // excludes makes CLI11 refuse --no-backup together with --backup.
  command.add_flag("--no-backup", o.noBackup, "erase without keeping the data flash first")
      ->excludes(backup);
  command.add_flag("--force", o.force, "replace a backup file that exists");
  AddYesOption(command, o);
  AddSingleReadOption(command, o);
}

int RunWrite(CliJob& job) {
  const CliOptions& o = job.options;
  // The name is fixed once, so the file CheckOutputFile accepts is the file SaveImage writes. An
  // empty name means no backup.
  const std::string backupName =
      o.noBackup ? "" : (o.backup.empty() ? DefaultBackupName() : o.backup);
  job.result = VerifyShape(job);
  // These keys are there from the start, null or empty until the steps that fill them run.
  job.result["backup"] = nullptr;
  job.result["rows_written"] = 0;
  job.result["failed_rows"] = nlohmann::ordered_json::array();
  Image image;
  int code = LoadImage(job, o.file, image);
  // The backup's file is checked before the gauge, like read's outputs.
  if (code == kExitDone && !backupName.empty()) code = CheckOutputFile(job, backupName);
  if (code == kExitDone) code = NeedBootRom(job);
  if (code == kExitDone) code = CheckImageSize(job, o.file, image);
  if (code != kExitDone) return code;
  // The question comes only after every check has passed, so a "y" is never wasted on a write that
  // would be refused.
  if (!Confirmed(job, std::string("Erase and write the data flash of the ") +
                          KindName(session.gaugeMode) + " from " + o.file + "?")) {
    // A refusal or a "no" is a usage exit; nothing was read or changed.
    return kExitUsage;
  }

  ConfigureReads(true);
  // Nothing is erased unless the flash as it was is safe in a complete file.
  if (!backupName.empty()) {
    Image before;
    Progress progress;
    StartProgress(job, progress, "backup");
    const FlashResult result = BootRomReadDataFlash(before, Reads(job), Follow(progress));
    EndProgress(progress);
    if (result.outcome != FlashOutcome::Done) {
      return OperationFailed(job, result, "reading the backup failed", "nothing was erased");
    }
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    code = SaveImage(job, backupName, before, "data flash", files);
    if (code != kExitDone) {
      // A second line after SaveImage's own, so "errors" holds both: the file failure and the fact
      // that nothing was erased.
      Fail(job, code, "no backup: nothing was erased");
      return code;
    }
    // The single entry SaveImage pushed for the backup.
    job.result["backup"] = files.front();
  }

  // From here on the flash is changed. Every exit path below calls EndIfInterrupted before it
  // returns.
  FlashResult result = BootRomErase(EraseUse::BeforeWrite);
  if (result.outcome != FlashOutcome::Done) {
    code = OperationFailed(job, result,
                           "the erase failed; do not leave the Boot ROM: write a good image first");
    EndIfInterrupted(job);
    return code;
  }
  Progress progress;
  StartProgress(job, progress, "write");
  result = BootRomWriteRows(image, Follow(progress));
  EndProgress(progress);
  // Rows written are the image's rows less the failed ones. With 64 rows and 3 failed, 61.
  job.result["rows_written"] = image.size() / kRowSize - result.failedRows.size();
  job.result["failed_rows"] = RowArray(result.failedRows);
  if (!result.failedRows.empty()) {
    FlashResult first = result;
    first.row = result.failedRows.front();
    code = OperationFailed(job, first, "writing the data flash failed",
                           Format("%zu rows not written: %s", result.failedRows.size(),
                                  RowList(result.failedRows).c_str()));
  } else {
    Say(job, "%s: %zu rows written", o.file.c_str(), image.size() / kRowSize);
  }
  // The flash is read back even after failed rows, so the JSON also gets the differing and unread
  // rows. A write failure's code stays ahead of the verify's.
  const int verified = CompareWithFlash(job, image, o.file);
  if (code == kExitDone) code = verified;
  // Any failure here leaves the gauge in the Boot ROM with a flash that does not hold the image,
  // hence the extra warning line.
  if (code != kExitDone) {
    Fail(job, code, "do not leave the Boot ROM: write a good image first");
  }
  EndIfInterrupted(job);
  return code;
}

void AddEraseOptions(CLI::App& command, CliOptions& o) {
  AddYesOption(command, o);
}

// erase reads no file, but "reads" still tells how the check afterwards reads its rows.
int RunErase(CliJob& job) {
  job.result = {{"reads", ReadsKey(job)},
                {"erased", false},
                {"rows_not_erased", nlohmann::ordered_json::array()},
                {"unread_rows", nlohmann::ordered_json::array()}};
  int code = DetectForCommand(job);
  if (code != kExitDone) return code;
  // Only the bq9000 Boot ROM is erased alone. write erases either Boot ROM, but only just before
  // writing.
  if (session.gaugeMode != ModeBootRom9000) {
    return Fail(
        job, kExitWrongMode,
        std::string("erase needs the bq9000 Boot ROM (mode: ") + ModeText(session.gaugeMode) + ")");
  }
  if (!Confirmed(job, "Erase the data flash of the bq9000?")) return kExitUsage;
  int version = 0;
  // The mode is confirmed again after the question, which may have waited on a person. A version
  // left at 0 is taken as no answer; any other version means the gauge is no longer a bq9000 Boot
  // ROM.
  if (!ConfirmBq9000BootRom(version)) {
    return version == 0
               ? Fail(job, kExitFailed,
                      "the gauge did not answer: " + DescribeBridgeError(session.lastError))
               : Fail(job, kExitWrongMode, "the gauge is no longer a bq9000 Boot ROM");
  }
  FlashResult result = BootRomErase(EraseUse::Alone);
  if (result.outcome != FlashOutcome::Done) {
    code = OperationFailed(job, result, "the erase failed");
    EndIfInterrupted(job);
    return code;
  }
  // A pending interrupt ends the program here, after the erase and before its check.
  EndIfInterrupted(job);
  // An erase is believed only when the flash reads back as erased.
  ConfigureReads(true);
  Progress progress;
  StartProgress(job, progress, "erase check");
  result = BootRomEraseCheck(Reads(job), Follow(progress));
  EndProgress(progress);
  job.result["rows_not_erased"] = RowArray(result.differingRows);
  job.result["unread_rows"] = RowArray(result.unreadRows);
  // A row that could not be read makes the erase unproven. That is a failure, not a difference.
  if (!result.unreadRows.empty() || result.outcome != FlashOutcome::Done) {
    FlashResult failed = result;
    if (!result.unreadRows.empty()) failed.row = result.unreadRows.front();
    return OperationFailed(job, failed, "reading the erased flash back failed");
  }
  // Rows that are not erased give kExitFailed, not kExitDiffers: no image was being compared.
  if (!result.differingRows.empty()) {
    return Fail(job, kExitFailed,
                Format("%zu rows are not erased: %s", result.differingRows.size(),
                       RowList(result.differingRows).c_str()));
  }
  job.result["erased"] = true;
  Say(job, "data flash erased: every row reads 0xFF");
  return kExitDone;
}

// --force only skips the erase check; --yes still stands for the question.
void AddExitRomOptions(CLI::App& command, CliOptions& o) {
  command.add_flag("--force", o.force, "leave the Boot ROM even when the data flash is erased");
  AddYesOption(command, o);
}

int RunExitRom(CliJob& job) {
  job.result = {{"mode_after", nullptr}};
  int code = NeedBootRom(job);
  if (code != kExitDone) return code;
  // The check runs before the question, so a "y" is never asked over a flash that would be
  // refused.
  if (!job.options.force) {
    // A firmware started over an erased data flash may never answer again.
    ConfigureReads(true);
    Progress progress;
    StartProgress(job, progress, "erase check");
    const FlashResult check = BootRomEraseCheck(Reads(job), Follow(progress));
    EndProgress(progress);
    if (!check.unreadRows.empty() || check.outcome != FlashOutcome::Done) {
      FlashResult failed = check;
      if (!check.unreadRows.empty()) failed.row = check.unreadRows.front();
      return OperationFailed(job, failed,
                             "reading the data flash failed; the Boot ROM was not left");
    }
    // No differing row means every row read back as erased, the case the firmware must not start
    // over.
    if (check.differingRows.empty()) {
      return Fail(job, kExitUsage,
                  "the data flash is erased (all 0xFF): the firmware would start without its "
                  "data; write an image first, or --force leaves the Boot ROM anyway");
    }
  }
  // The question comes after the erase check, so --force still needs --yes or a "y".
  if (!Confirmed(job, "Leave the Boot ROM and start the gauge's firmware?")) return kExitUsage;
  const FlashResult result = BootRomExit();
  // The exit command has been sent either way, so an interrupt is honoured before its outcome is
  // judged.
  EndIfInterrupted(job);
  if (result.outcome != FlashOutcome::Done)
    return OperationFailed(job, result, "the exit command failed");
  // The mode is detected again to report what the gauge runs now. "mode_after" stays null when the
  // gauge does not answer.
  code = DetectForCommand(job);
  job.result["mode_after"] = code == kExitDone ? ModeKey(session.gaugeMode) : nullptr;
  if (code != kExitDone) return code;
  Say(job, "left the Boot ROM; the gauge runs in %s", ModeText(session.gaugeMode));
  return kExitDone;
}

void AddBackupCalOptions(CLI::App& command, CliOptions& o) {
  // default_str is only for the help; RunBackupCal fills an empty name itself.
  command.add_option("-o,--output", o.output, "the backup's file")
      ->type_name("FILE")
      ->default_str(kBackupCalDefault);
  command.add_flag("--force", o.force, "replace a file that exists");
  AddSingleReadOption(command, o);
}

// No Boot ROM is needed here: the gauge must be in calibration mode instead.
int RunBackupCal(CliJob& job) {
  if (job.options.output.empty()) job.options.output = kBackupCalDefault;
  job.result = {{"reads", ReadsKey(job)}, {"files", nlohmann::ordered_json::array()}};
  int code = CheckOutputFile(job, job.options.output);
  if (code != kExitDone) return code;
  // The error count before the check tells a gauge that did not answer (the count grew) from one
  // in another mode.
  const uint32_t errorsBefore = session.errorCount;
  if (!ConfirmCalibrationMode()) {
    if (session.errorCount != errorsBefore) {
      return Fail(job, kExitFailed,
                  "the gauge did not answer: " + DescribeBridgeError(session.lastError));
    }
    return Fail(job, kExitWrongMode, "the gauge is not in calibration mode");
  }
  Image image;
  Progress progress;
  StartProgress(job, progress, "calibration EEPROM");
  const FlashResult result = CalibrationReadEeprom(image, Reads(job), Follow(progress));
  EndProgress(progress);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  if (result.outcome != FlashOutcome::Done) {
    code = OperationFailed(job, result, "reading the EEPROM failed",
                           job.options.output + " not written");
  } else {
    // The file's kind is "data EEPROM", in the result line and in the JSON entry alike.
    code = SaveImage(job, job.options.output, image, "data EEPROM", files);
  }
  job.result["files"] = files;
  return code;
}
