// What a command says: result lines, the JSON object, error lines, the y/N question and the
// progress bar.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/cli.h"
#include "app/cli_commands.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/signal_hold.h"

namespace {

// A copy of the argument list measures the length first, because vsnprintf uses the list up; the
// second call writes into the string, and its terminator fits in the extra character std::string
// keeps. A size of zero or an error gives an empty string.
std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// The bar's width in characters, between its brackets.
constexpr int kBarWidth = 30;

}  // namespace

const char* ProgramNameText(ProgramName program) {
  return program == ProgramName::BrennoltSim ? "brennolt-sim" : "brennolt";
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

// Prints "program: command: message" on standard error, and records the message together with any
// detail keys in job.errors for the JSON document; it returns code so callers can write return
// Fail(...).
int Fail(CliJob& job, int code, const std::string& message, const nlohmann::ordered_json& detail) {
  std::fprintf(con::Err(), "%s: %s: %s\n", ProgramNameText(job.options.program),
               job.options.command.c_str(), message.c_str());
  std::fflush(con::Err());
  nlohmann::ordered_json entry = {{"message", message}};
  if (detail.is_object()) entry.update(detail);
  job.errors.push_back(entry);
  return code;
}

// Under --json nothing is printed here, because standard output then carries only the JSON
// document that Finish prints.
void Say(CliJob& job, const char* format, ...) {
  if (job.options.json) return;
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  std::fputs(text.c_str(), con::Out());
  std::fputc('\n', con::Out());
  // Line by line, so that a script or a log sees each result as it comes.
  std::fflush(con::Out());
}

// Under --json the document's keys are command, exit_code, the result's keys and finally errors; a
// result key named like an earlier one replaces it.
int Finish(CliJob& job, int code) {
  if (job.options.json) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["command"] = job.options.command;
    document["exit_code"] = code;
    document.update(job.result);
    document["errors"] = job.errors;
    // No byte of a gauge text can break the document: they are all Latin-1 turned into UTF-8.
    std::fputs(document.dump(2).c_str(), con::Out());
    std::fputc('\n', con::Out());
  }
  std::fflush(con::Out());
  return code;
}

// --yes skips the question, and input that is not a terminal is refused. Only "y" or "Y" on its
// own is accepted, so "yes" is refused because its second character is 'e'.
bool Confirmed(CliJob& job, const std::string& question) {
  if (job.options.yes) return true;
  if (!con::InIsTerminal()) {
    Fail(job, kExitUsage, "refused: standard input is not a terminal; --yes confirms");
    return false;
  }
  std::fprintf(con::Err(), "%s [y/N] ", question.c_str());
  std::fflush(con::Err());
  char line[16] = {};
  const bool answered = con::GetLine(line, sizeof line) != nullptr;
  if (answered && (line[0] == 'y' || line[0] == 'Y') && (line[1] == '\n' || line[1] == '\0')) {
    return true;
  }
  // On end of input the prompt line is ended, so the error starts on a line of its own.
  if (!answered) std::fputc('\n', con::Err());
  Fail(job, kExitUsage, "not confirmed: nothing was changed");
  return false;
}

// symlink_status does not follow links, so a dangling symlink, or any type other than not_found,
// counts as present and needs --force.
int CheckOutputFile(CliJob& job, const std::string& name) {
  std::error_code error;
  const bool present =
      std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found;
  if (present && !job.options.force) {
    return Fail(job, kExitUsage, name + " exists: not replaced (--force replaces it)",
                {{"file", name}});
  }
  if (!files::MayReplace(name.c_str())) {
    return Fail(job, kExitUsage, name + " cannot be written: read-only or not a regular file",
                {{"file", name}});
  }
  return kExitDone;
}

// Bytes below 0x80 pass through, and each other byte becomes two, e.g. 0xE9 becomes 0xC3 0xA9;
// reserving twice the count covers the worst case.
std::string Latin1ToUtf8(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

// The bar is drawn only when progress is wanted and standard error is a terminal; the start time
// drives the estimate of the time left.
void StartProgress(CliJob& job, Progress& progress, const std::string& label) {
  progress = Progress{};
  progress.shown = !job.options.quiet && con::ErrIsTerminal();
  progress.startMs = clk::NowMs();
  progress.label = label;
}

void ShowProgress(Progress& progress, uint32_t done, uint32_t total) {
  if (!progress.shown || total == 0) return;
  // The product is taken in 64 bits so done * 100 cannot overflow; e.g. 150 of 600 rows gives 25%,
  // and 150 * 30 / 600 = 7 filled cells, rounded down from 7.5.
  const int percent = static_cast<int>(uint64_t{done} * 100 / total);
  // Redrawn when the percentage moves, so a slow terminal does not slow the job.
  if (percent == progress.lastPercent && done != total) return;
  progress.lastPercent = percent;
  const int filled = static_cast<int>(uint64_t{done} * kBarWidth / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::string left = "--:--";
  const uint64_t elapsed = clk::NowMs() - progress.startMs;
  if (done > 0) {
    // The time per row so far, times the rows left, rounded up to whole seconds: 20000 ms for 150
    // rows with 450 left gives 60000 ms, 60 s, shown as " 1:00".
    const uint64_t remainingS = (elapsed * (total - done) / done + 999) / 1000;
    left = Format("%2u:%02u", static_cast<unsigned>(remainingS / 60),
                  static_cast<unsigned>(remainingS % 60));
  }
  // Carriage return and spaces, no escape sequences: every console redraws a line this way.
  std::string line = Format("%s [%s] %u/%u rows %3d%% %s left", progress.label.c_str(), bar.c_str(),
                            done, total, percent, left.c_str());
  const size_t width = line.size();
  // Padding to the previous line's width blanks out the tail of a longer line; the stored width is
  // the unpadded length.
  if (line.size() < progress.width) line.append(progress.width - line.size(), ' ');
  progress.width = width;
  std::fprintf(con::Err(), "\r%s", line.c_str());
  std::fflush(con::Err());
}

void EndProgress(Progress& progress) {
  // Nothing is erased when no bar was drawn; otherwise the line is overwritten with spaces and the
  // cursor returns to its start.
  if (!progress.shown || progress.lastPercent < 0) return;
  std::fprintf(con::Err(), "\r%s\r", std::string(progress.width, ' ').c_str());
  std::fflush(con::Err());
  progress.lastPercent = -1;
}

void AddYesOption(CLI::App& command, CliOptions& o) {
  command.add_flag("-y,--yes", o.yes, "do it without asking");
}

void AddSingleReadOption(CLI::App& command, CliOptions& o) {
  command.add_flag("--single-read", o.singleRead,
                   "read each row once (by default a row counts when two reads agree)");
}

// A request to end the program that came during a command that changed the gauge ends it
// now, after that command finished.
void EndIfInterrupted(CliJob& job) {
  // A zero request means no end was asked for; otherwise the error and the JSON document are
  // printed before the program ends with that request.
  const int request = hold::End();
  if (request == 0) return;
  Fail(job, kExitFailed, "interrupted: the command was finished first");
  Finish(job, kExitFailed);
  hold::EndProgram(request);
}
