// The command line's front end: one job per run, the way flashrom and avrdude work. Results go
// to standard output (plain lines, or one JSON object with --json), progress and messages to
// standard error, and the exit code says what happened. The gauge work itself is done by the
// operations of gauge/ and flash/, which the menu's screens use too.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/printf_format.h"

enum class ProgramName { Brennolt, BrennoltSim };

// What a run of a command ended with; scripts branch on these.
enum ExitCode : int {
  kExitDone = 0,       // done (a verify found the images equal)
  kExitFailed = 1,     // the bridge or the gauge failed: a transaction, a row, a write
  kExitUsage = 2,      // usage: an option, a file that cannot be read or created, no --yes
  kExitNoBridge = 3,   // no bridge found, or it cannot be opened
  kExitWrongMode = 4,  // the gauge is not in the mode the command needs
  kExitDiffers = 5,    // a verify found a difference
};

// Everything the command line gave, global options and the chosen command's own.
struct CliOptions {
  ProgramName program = ProgramName::Brennolt;
  std::string command;

  uint16_t vendorId = 0x10C4;
  uint16_t productId = 0xEA90;
  uint32_t index = 0;
  bool json = false;
  bool quiet = false;
  std::string trace;

  std::string output;         // read -o, backup-cal -o
  std::string programOutput;  // read --program
  std::string file;           // verify FILE, write FILE
  std::string backup;         // write --backup
  bool noBackup = false;      // write --no-backup
  bool yes = false;           // destructive commands: no question
  bool force = false;         // replace an output file; exit-rom over an erased flash
  bool singleRead = false;    // read each row once instead of until two reads agree

  // monitor and plot
  std::string interval = "1";      // seconds between samples
  std::string duration;            // 90s, 45m, 8h; empty: no end of its own
  std::vector<std::string> until;  // stop conditions
  std::string log;                 // CSV log ("-": standard output)
  std::string jsonl;               // a JSON object per sample
  std::string plot;                // SVG drawn at the end
  std::string title;               // plot --title
};

// One run of a command: its options, and what it has to say at the end.
struct CliJob {
  CliOptions options;
  // With --json: the command's object, written whole when the job ends.
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
};

const char* ProgramNameText(ProgramName program);

// "brennolt: COMMAND: what failed" on standard error, the message also under "errors" of the
// JSON object (with detail's keys beside it when given). Returns code.
int Fail(CliJob& job, int code, const std::string& message,
         const nlohmann::ordered_json& detail = nlohmann::ordered_json::object());
// A line of the plain result on standard output; nothing with --json, where the same fact
// goes into the object instead.
void Say(CliJob& job, const char* format, ...) BRENNOLT_PRINTF(2, 3);
// Ends the job: with --json writes the object (with "command", "exit_code" and "errors").
// Returns code.
int Finish(CliJob& job, int code);

// printf into a std::string.
std::string Format(const char* format, ...) BRENNOLT_PRINTF(1, 2);

// A destructive command goes on only with --yes, or after a "y" to the question on a
// terminal. Without either it refuses (a line on standard error) and returns false.
bool Confirmed(CliJob& job, const std::string& question);

// kExitDone when name may be written: it does not exist, or --force was given and it is a
// writable regular file. Otherwise the refusal (kExitUsage) with its line.
int CheckOutputFile(CliJob& job, const std::string& name);

// Texts read from the gauge as JSON strings: each byte is the Latin-1 character of its value,
// so nothing is lost and the output is valid UTF-8.
std::string Latin1ToUtf8(const uint8_t* bytes, size_t count);

// The progress of a long job on standard error: rows done, percent and time left, redrawn in
// place. Only on a terminal and without -q; nothing otherwise.
struct Progress {
  bool shown = false;
  uint64_t startMs = 0;
  int lastPercent = -1;
  size_t width = 0;  // of the line drawn last
  std::string label;
};
void StartProgress(CliJob& job, Progress& progress, const std::string& label);
void ShowProgress(Progress& progress, uint32_t done, uint32_t total);
// Clears the bar's line, so that a message after it starts on a clean line.
void EndProgress(Progress& progress);
