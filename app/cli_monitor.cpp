// The monitor's commands on the command line: `monitor` samples a pack in firmware mode, shows
// it live, logs it and sums it up; `plot` draws a monitor log as SVG (no bridge needed).
#include <memory>

#include "app/cli_commands.h"
#include "core/session.h"
#include "core/status_report.h"
#include "gauge/monitor.h"
#include "gauge/monitor_plot.h"
#include "platform/console.h"

namespace {

// Draws the run: from the log file when there is one, else from the samples kept.
int DrawPlot(CliJob& job, const MonitorReport& report, const std::vector<MonitorSample>& samples) {
  const CliOptions& o = job.options;
  MonitorLog log;
  std::string error;
  // A log written to a file is read back from disk, so the plot shows the rows exactly as logged;
  // the in-memory samples are used only when there is no such file.
  if (!o.log.empty() && o.log != "-") {
    if (!ReadMonitorLogFile(o.log, log, error)) {
      return Fail(job, kExitFailed, o.log + ": " + error + "; no plot drawn");
    }
  } else {
    log.unit = report.unit;
    log.samples = samples;
  }
  // The plot's title is the pack identity read at the start of the run.
  if (!WritePlotFile(o.plot, PlotSvg(log, report.identity.Describe()), true, error)) {
    return Fail(job, kExitFailed, o.plot + " " + error, {{"file", o.plot}});
  }
  // The plot's file name is added to the result only when it was written.
  job.result["plot"] = o.plot;
  return kExitDone;
}

}  // namespace

void AddMonitorOptions(CLI::App& command, CliOptions& o) {
  command.add_option("--interval", o.interval, "seconds between samples (default 1)")
      ->type_name("SECONDS");
  command.add_option("--duration", o.duration, "stop after this long: 90s, 45m, 8h")
      ->type_name("TIME");
  command.add_option("--log", o.log, "CSV log, a row per sample (- for standard output)")
      ->type_name("FILE.csv");
  command.add_option("--jsonl", o.jsonl, "a JSON object per sample into FILE")->type_name("FILE");
  command
      .add_option("--until", o.until,
                  "stop when: discharged, charged, voltage<MV, cell<MV, rsoc<=P (repeatable)")
      ->type_name("CONDITION");
  command.add_option("--plot", o.plot, "draw the run as SVG at the end")->type_name("FILE.svg");
  command.add_flag("--force", o.force, "replace output files that exist");
}

void AddPlotOptions(CLI::App& command, CliOptions& o) {
  command.add_option("log", o.file, "a monitor log (CSV)")->required()->type_name("LOG.csv");
  command.add_option("-o,--output", o.output, "the SVG to write")->required()->type_name("OUT.svg");
  command.add_option("--title", o.title, "the pack, for the title")->type_name("TEXT");
  command.add_flag("--force", o.force, "replace OUT.svg if it exists");
}

int RunMonitorCommand(CliJob& job) {
  const CliOptions& o = job.options;
  MonitorOptions options;
  // The interval must be accepted before anything else is checked; a rejected value is a usage
  // error.
  const auto interval = ParseMonitorInterval(o.interval);
  if (!interval) {
    return Fail(job, kExitUsage, "--interval takes seconds from 0.01 up, not '" + o.interval + "'");
  }
  options.intervalMs = *interval;
  // Without --duration, options.durationMs keeps its default.
  if (!o.duration.empty()) {
    options.durationMs = ParseMonitorDuration(o.duration);
    if (!options.durationMs) {
      return Fail(job, kExitUsage,
                  "--duration takes a time such as 90s, 45m or 8h, not '" + o.duration + "'");
    }
  }
  // Each --until is parsed in order, and the first one that fails to parse ends the command.
  for (const std::string& text : o.until) {
    const auto stop = ParseMonitorStop(text);
    if (!stop) {
      return Fail(
          job, kExitUsage,
          "--until takes discharged, charged, voltage<MV, cell<MV or rsoc<=P, not '" + text + "'");
    }
    options.until.push_back(*stop);
  }
  // "-" sends the CSV to standard output, which --json also needs, so the two are refused
  // together.
  const bool logToOutput = o.log == "-";
  if (logToOutput && o.json) {
    return Fail(job, kExitUsage, "--log - and --json both want standard output");
  }
  // The output files are checked before the bridge opens, so a file that exists is refused before
  // any traffic with the gauge; empty names and "-" have no file to check.
  for (const std::string* name : {&o.log, &o.jsonl, &o.plot}) {
    if (name->empty() || *name == "-") continue;
    const int checked = CheckOutputFile(job, *name);
    if (checked != kExitDone) return checked;
  }

  // RunCommand leaves the bridge closed for this command, so it is opened here, and every return
  // from here on closes it first.
  const int opened = OpenBridge(job);
  if (opened != kExitDone) return opened;
  const int detected = DetectForCommand(job);
  if (detected != kExitDone) {
    CloseBridge();
    return detected;
  }
  // A Boot ROM answers no SBS register, and behind a version-1 bridge a read's command would
  // reach it as a write: 0x08 (Temperature) would start its firmware.
  if (session.gaugeMode != ModeNormal) {
    CloseBridge();
    return Fail(job, kExitWrongMode,
                std::string("the gauge is not running its firmware (mode: ") +
                    ModeText(session.gaugeMode) + ")",
                {{"mode", ModeKey(session.gaugeMode)}});
  }
  // The identity is read before the logs open, because the CSV header needs its unit.
  const PackIdentity identity = ReadPackIdentity();
  options.check = ChooseReadCheck();

  RowFile csv, jsonl;
  std::string error;
  if (!o.log.empty() &&
      (!csv.Open(o.log, true, error) || !csv.Write(CsvHeader(identity.Unit()), error))) {
    CloseBridge();
    return Fail(job, kExitUsage, o.log + ": " + error, {{"file", o.log}});
  }
  if (!o.jsonl.empty() && !jsonl.Open(o.jsonl, true, error)) {
    CloseBridge();
    return Fail(job, kExitUsage, o.jsonl + ": " + error, {{"file", o.jsonl}});
  }
  // Samples are gathered only when outputs.keep points at this vector.
  std::vector<MonitorSample> samples;
  MonitorOutputs outputs;
  outputs.csv = &csv;
  outputs.jsonl = &jsonl;
  // A plot without a log file to read back draws from memory.
  if (!o.plot.empty() && (o.log.empty() || logToOutput)) outputs.keep = &samples;
  // The live view redraws the terminal, so it is used only when standard output is a terminal that
  // neither the CSV nor the JSON needs.
  options.liveView = con::OutIsTerminal() && !logToOutput && !o.json;
  if (options.liveView) con::SetScreenColours(true);

  MonitorReport report = RunMonitor(options, identity, outputs);
  // The bridge closes as soon as sampling ends, before the logs are closed and the plot is drawn.
  CloseBridge();
  std::string closeError;
  // A failure to close a log marks the run as LogFailed unless a log had already failed, so the
  // first failure's reason is the one kept.
  if (!csv.Close(closeError) && report.end != MonitorEnd::LogFailed) {
    report.end = MonitorEnd::LogFailed;
    report.why = "log " + o.log + ": " + closeError;
  }
  if (!jsonl.Close(closeError) && report.end != MonitorEnd::LogFailed) {
    report.end = MonitorEnd::LogFailed;
    report.why = "log " + o.jsonl + ": " + closeError;
  }

  int code = report.ExitCode();
  // A run that took no sample draws no plot; a plot failure replaces the exit code only when the
  // run itself succeeded.
  if (!o.plot.empty() && report.taken > 0) {
    const int drawn = DrawPlot(job, report, samples);
    if (code == kExitDone) code = drawn;
  }
  if (o.json) {
    job.result.update(MonitorSummaryJson(report));
  } else {
    // When the CSV is on standard output, the summary goes to standard error so the CSV stays
    // parseable.
    PrintMonitorSummary(report, logToOutput ? con::Err() : con::Out());
  }
  // The errors are recorded after the summary; Fail's return values are ignored here, because the
  // exit code was already settled in code.
  switch (report.end) {
    case MonitorEnd::BridgeLost:
    case MonitorEnd::LogFailed:
    case MonitorEnd::IntervalTooShort:
      Fail(job, report.ExitCode(), report.why);
      break;
    default:
      // Any other end that still has a failing exit code means no sample was read whole.
      if (report.ExitCode() != kExitDone) Fail(job, report.ExitCode(), "no sample was read whole");
      break;
  }
  return code;
}

int RunPlotCommand(CliJob& job) {
  const CliOptions& o = job.options;
  MonitorLog log;
  std::string error;
  // Plot needs no bridge, and each of its failures is a usage error.
  if (!ReadMonitorLogFile(o.file, log, error)) {
    return Fail(job, kExitUsage, o.file + ": " + error, {{"file", o.file}});
  }
  // An empty log is refused before the output is checked, so no file is replaced.
  if (log.samples.empty()) {
    return Fail(job, kExitUsage, o.file + ": no rows to draw", {{"file", o.file}});
  }
  const int checked = CheckOutputFile(job, o.output);
  if (checked != kExitDone) return checked;
  if (!WritePlotFile(o.output, PlotSvg(log, o.title), true, error)) {
    return Fail(job, kExitUsage, o.output + " " + error, {{"file", o.output}});
  }
  job.result["file"] = o.output;
  job.result["samples"] = log.samples.size();
  Say(job, "%s", o.output.c_str());
  return kExitDone;
}
