/*
 * Draws a parsed monitor log as one standalone SVG: a three-line title built from RunFigures over
 * all samples, then five panels stacked under it that share one time axis. For each panel, each
 * line's values are taken from the samples through a small function, the range is taken over all
 * its lines before thinning, and each line is reduced by ThinPoints to at most kPlotPointsPerLine
 * points. RoundTicks picks round tick values for both axes, and the first and last ticks set the
 * scale. Reading the log file and writing the SVG through a side file are here too.
 */
#include "gauge/monitor_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/files.h"

namespace {

// Layout in SVG pixels; with five panels the image is 100 + 5 × (160 + 34) - 34 + 56 = 1092 pixels
// high.
constexpr double kWidth = 1200;
constexpr double kLeft = 90;     // room for the tick labels and the axis name
constexpr double kRight = 1010;  // the legend sits to the right of the panels
constexpr double kTop = 100;     // below the title
constexpr double kPanelHeight = 160;
constexpr double kPanelGap = 34;
constexpr double kBottom = 56;  // the time axis' labels

struct Line {
  const char* name;
  const char* colour;
  // Returns nullopt for a sample whose register was not read, which breaks the drawn line there.
  std::function<std::optional<double>(const MonitorSample&)> value;
};

struct Panel {
  const char* title;
  const char* unit;
  std::vector<Line> lines;
};

std::string Number(double value, int decimals) {
  char text[40];
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Enough decimals to tell ticks apart: a step of 0.05 gives 2, a step of 20 gives 0. The 1e-9
// keeps a step such as 0.1, whose logarithm may come out a hair below -1, at 1 decimal instead of
// 2.
int DecimalsFor(double step) {
  return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

// Text for an XML document: markup characters escaped, control characters dropped, bytes above
// ASCII read as Latin-1, so the document is always well-formed UTF-8.
std::string XmlText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c < 0x20 || c == 0x7F) {
      // A control byte becomes one space rather than vanishing.
      out += ' ';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A byte above ASCII is written as the two-byte UTF-8 form of the same code point: 0xE9
      // gives 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Rounds to whole seconds and prints hours:minutes:seconds with no day wrap: 3725.4 s gives
// "1:02:05", 90000 s gives "25:00:00".
std::string Duration(double seconds) {
  const long total = std::lround(seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

std::optional<double> ToVolts(const std::optional<int>& mv) {
  if (!mv) return std::nullopt;
  return *mv / 1000.0;
}

// Five panels in drawing order; all lines of one panel share its vertical scale.
std::vector<Panel> Panels() {
  std::vector<Panel> panels;
  panels.push_back({"Pack voltage", "V", {{"pack", "#1f4e9c", [](const MonitorSample& s) {
                                             return ToVolts(s.voltageMv);
                                           }}}});
  Panel cells{"Cell voltages", "V", {}};
  // Indexed by cell, so both arrays need kMonitorCells entries.
  static const char* const kCellNames[] = {"cell 1", "cell 2", "cell 3", "cell 4"};
  static const char* const kCellColours[] = {"#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};
  for (int i = 0; i < kMonitorCells; ++i) {
    cells.lines.push_back({kCellNames[i], kCellColours[i],
                           [i](const MonitorSample& s) { return ToVolts(s.cellMv[i]); }});
  }
  panels.push_back(cells);
  panels.push_back({"Current",
                    "A",
                    {{"current", "#b03a2e",
                      [](const MonitorSample& s) -> std::optional<double> {
                        if (!s.currentMa) return std::nullopt;
                        return *s.currentMa / 1000.0;
                      }},
                     {"average", "#17a2b8", [](const MonitorSample& s) -> std::optional<double> {
                        if (!s.averageCurrentMa) return std::nullopt;
                        return *s.averageCurrentMa / 1000.0;
                      }}}});
  panels.push_back({"State of charge",
                    "%",
                    {{"RSOC", "#1e8449", [](const MonitorSample& s) -> std::optional<double> {
                        if (!s.rsocPct) return std::nullopt;
                        return *s.rsocPct;
                      }}}});
  panels.push_back(
      {"Temperature",
       "\xC2\xB0"
       "C",
       {{"temperature", "#ca6f1e", [](const MonitorSample& s) { return s.temperatureC; }}}});
  return panels;
}

// The time axis: its unit chosen by the run's length.
struct TimeAxis {
  double divisor;
  const char* unit;
};

// Up to 3 minutes in seconds, up to 3 hours in minutes, beyond that in hours; a 2-hour run is
// plotted over 120 min.
TimeAxis TimeAxisFor(double seconds) {
  if (seconds <= 180) return {1, "s"};
  if (seconds <= 3 * 3600) return {60, "min"};
  return {3600, "h"};
}

}  // namespace

// Min/max decimation: the points are split into maxPoints / 2 buckets of near-equal size, and each
// bucket gives its lowest and highest point in their original order, so peaks survive and at most
// maxPoints points come out. 1000 points with maxPoints 100 give 50 buckets of 20. With maxPoints
// under 2, or nothing to cut, the points come back unchanged.
std::vector<PlotPoint> ThinPoints(const std::vector<PlotPoint>& points, size_t maxPoints) {
  if (points.size() <= maxPoints || maxPoints < 2) return points;
  const size_t buckets = maxPoints / 2;
  std::vector<PlotPoint> thinned;
  thinned.reserve(maxPoints);
  for (size_t b = 0; b < buckets; ++b) {
    // points.size() exceeds maxPoints, which is at least twice buckets, so each bucket holds at
    // least two points and begin is a valid index.
    const size_t begin = points.size() * b / buckets;
    const size_t end = points.size() * (b + 1) / buckets;
    std::optional<size_t> low, high;
    for (size_t i = begin; i < end; ++i) {
      if (!points[i].y) continue;
      if (!low || *points[i].y < *points[*low].y) low = i;
      if (!high || *points[i].y > *points[*high].y) high = i;
    }
    if (!low) {
      // A bucket with no value keeps one empty point, so the drawn line still breaks there.
      thinned.push_back({points[begin].x, std::nullopt});
      continue;
    }
    const size_t first = std::min(*low, *high);
    const size_t second = std::max(*low, *high);
    thinned.push_back(points[first]);
    // A bucket whose values are all equal gives a single point.
    if (second != first) thinned.push_back(points[second]);
  }
  return thinned;
}

// Picks a step of 1, 2 or 5 times a power of ten near (high - low) / count and widens the range
// outward to whole steps, so the first tick is at or below low and the last at or above high.
// Example: 3.2 to 4.2 with count 4 gives raw 0.25, magnitude 0.1, norm 2.5, step 0.2, ticks 3.2,
// 3.4, ..., 4.2.
std::vector<double> RoundTicks(double low, double high, int count) {
  if (!(high > low)) {
    // A flat or inverted range is padded by 5% of low, at least 1: 3.7 to 3.7 becomes 2.7 to 4.7,
    // so for finite input the scale never has zero width.
    const double pad = std::max(std::fabs(low) * 0.05, 1.0);
    low -= pad;
    high += pad;
  }
  const double raw = (high - low) / std::max(count, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
  std::vector<double> ticks;
  // The 1e-9 terms stop rounding noise, such as 3.2 / 0.2 coming out a hair off 16, from adding a
  // whole extra step when low or high already sits on a tick.
  const double first = std::floor(low / step + 1e-9) * step;
  const double last = std::ceil(high / step - 1e-9) * step;
  // Stops after 100 ticks whatever the arithmetic does.
  for (int i = 0; first + i * step <= last + step * 1e-6 && i < 100; ++i) {
    ticks.push_back(first + i * step);
  }
  return ticks;
}

std::string PlotSvg(const MonitorLog& log, const std::string& identity) {
  RunFigures figures;
  // The figures cover every sample, not the thinned points.
  for (const MonitorSample& s : log.samples) figures.Add(s);
  // The last sample's elapsed time is taken as the run's length, which holds while the rows are in
  // time order.
  const double duration = log.samples.empty() ? 0 : log.samples.back().elapsedS;
  const TimeAxis axis = TimeAxisFor(duration);
  // Ticks are in the chosen unit, starting at 0; the 1e-3 floor gives an empty or single-sample
  // log a range to draw over. A 2-hour run: 120 min over 8 ticks gives raw 15, step 20, ticks 0 to
  // 120 by 20.
  const std::vector<double> xTicks = RoundTicks(0, std::max(duration / axis.divisor, 1e-3), 8);
  const double xLow = xTicks.front();
  const double xHigh = xTicks.back();
  // Takes seconds, converts them to the axis unit, and maps the first tick to kLeft and the last
  // to kRight.
  auto xPixel = [&](double seconds) {
    return kLeft + (seconds / axis.divisor - xLow) / (xHigh - xLow) * (kRight - kLeft);
  };

  const std::vector<Panel> panels = Panels();
  const double height = kTop + panels.size() * (kPanelHeight + kPanelGap) - kPanelGap + kBottom;
  std::string svg;
  svg.reserve(256 * 1024);
  auto add = [&svg](const std::string& text) { svg += text; };
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
                "font-size=\"12\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                kWidth, height, kWidth, height);
  add(buffer);

  // The title: the pack, then the run's figures.
  std::string title = identity.empty() ? "Battery monitor" : identity;
  if (!log.startTime.empty()) title += ", from " + log.startTime;
  // Charge in whole mAh, energy converted from mWh to Wh with 2 decimals.
  std::string line2 = "duration " + Duration(duration) + ", " + std::to_string(figures.samples) +
                      " samples, charge " + Number(figures.chargeMah, 0) + " mAh, energy " +
                      Number(figures.energyMwh / 1000, 2) + " Wh";
  if (figures.firstRsocPct && figures.lastRsocPct) {
    line2 += ", SOC " + std::to_string(*figures.firstRsocPct) + " \xE2\x86\x92 " +
             std::to_string(*figures.lastRsocPct) + " %";
  }
  std::string line3;
  if (figures.lowestVoltageMv && figures.highestVoltageMv) {
    line3 += "pack " + Number(*figures.lowestVoltageMv / 1000.0, 2) + "\xE2\x80\x93" +
             Number(*figures.highestVoltageMv / 1000.0, 2) + " V";
  }
  if (figures.lowestCellMv) {
    line3 += (line3.empty() ? "" : ", ") + std::string("lowest cell ") +
             std::to_string(*figures.lowestCellMv) + " mV";
  }
  if (figures.largestSpreadMv) {
    line3 += ", largest cell spread " + std::to_string(*figures.largestSpreadMv) + " mV at " +
             Duration(figures.largestSpreadAtS);
  }
  if (figures.lowestTemperatureC && figures.highestTemperatureC) {
    line3 += ", temperature " + Number(*figures.lowestTemperatureC, 1) + "\xE2\x80\x93" +
             Number(*figures.highestTemperatureC, 1) +
             " \xC2\xB0"
             "C";
  }
  // Only the title goes through XmlText: it is the one line built from the pack identity and the
  // log's own text.
  add("<text x=\"" + Number(kLeft, 0) + "\" y=\"24\" font-size=\"17\" font-weight=\"bold\">" +
      XmlText(title) + "</text>\n");
  add("<text x=\"" + Number(kLeft, 0) + "\" y=\"46\" font-size=\"13\">" + line2 + "</text>\n");
  add("<text x=\"" + Number(kLeft, 0) + "\" y=\"64\" font-size=\"13\">" + line3 + "</text>\n");

  for (size_t p = 0; p < panels.size(); ++p) {
    const Panel& panel = panels[p];
    const double top = kTop + p * (kPanelHeight + kPanelGap);
    const double bottom = top + kPanelHeight;
    // The panel's lines and their range.
    std::vector<std::vector<PlotPoint>> series;
    // The range spans all lines of the panel before thinning, so a point ThinPoints drops still
    // lies within the scale.
    std::optional<double> low, high;
    for (const Line& line : panel.lines) {
      std::vector<PlotPoint> points;
      points.reserve(log.samples.size());
      for (const MonitorSample& s : log.samples) {
        const std::optional<double> y = line.value(s);
        points.push_back({s.elapsedS, y});
        if (y) {
          low = low ? std::min(*low, *y) : *y;
          high = high ? std::max(*high, *y) : *y;
        }
      }
      series.push_back(ThinPoints(points, kPlotPointsPerLine));
    }
    // A panel with no value at all is drawn over 0 to 1.
    const std::vector<double> yTicks = RoundTicks(low.value_or(0), high.value_or(1), 4);
    const double yLow = yTicks.front();
    const double yHigh = yTicks.back();
    const int yDecimals = yTicks.size() > 1 ? DecimalsFor(yTicks[1] - yTicks[0]) : 0;
    // SVG y grows downward, so the lowest tick maps to the panel's bottom edge.
    auto yPixel = [&](double y) { return bottom - (y - yLow) / (yHigh - yLow) * kPanelHeight; };

    std::snprintf(buffer, sizeof buffer,
                  "<g class=\"panel\" id=\"panel-%zu\">\n<rect x=\"%.0f\" y=\"%.0f\" "
                  "width=\"%.0f\" height=\"%.0f\" fill=\"#fbfbfb\" stroke=\"#555555\"/>\n",
                  p + 1, kLeft, top, kRight - kLeft, kPanelHeight);
    add(buffer);
    for (double tick : yTicks) {
      const double y = yPixel(tick);
      std::snprintf(buffer, sizeof buffer,
                    "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                    "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                    kLeft, y, kRight, y, kLeft - 6, y + 4, Number(tick, yDecimals).c_str());
      add(buffer);
    }
    for (double tick : xTicks) {
      const double x = kLeft + (tick - xLow) / (xHigh - xLow) * (kRight - kLeft);
      std::snprintf(buffer, sizeof buffer,
                    "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#eeeeee\"/>\n",
                    x, top, x, bottom);
      add(buffer);
    }
    add("<text x=\"" + Number(kLeft, 0) + "\" y=\"" + Number(top - 8, 0) +
        "\" font-weight=\"bold\">" + panel.title + " (" + panel.unit + ")</text>\n");
    std::snprintf(buffer, sizeof buffer,
                  "<text transform=\"translate(%.0f,%.0f) rotate(-90)\" text-anchor=\"middle\">"
                  "%s</text>\n",
                  kLeft - 62, top + kPanelHeight / 2, panel.unit);
    add(buffer);

    for (size_t l = 0; l < series.size(); ++l) {
      std::string path;
      // pen is false at the start and after each gap; the next point then starts a new subpath
      // with "M", so a missing value breaks the line instead of joining across it.
      bool pen = false;
      for (const PlotPoint& point : series[l]) {
        if (!point.y) {
          pen = false;
          continue;
        }
        std::snprintf(buffer, sizeof buffer, "%s%.1f %.1f ", pen ? "" : "M", xPixel(point.x),
                      yPixel(*point.y));
        path += buffer;
        pen = true;
      }
      if (!path.empty()) {
        // Drops the space after the last coordinate pair.
        path.pop_back();
        add("<path class=\"line\" fill=\"none\" stroke=\"" + std::string(panel.lines[l].colour) +
            "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" d=\"" + path + "\"/>\n");
      }
      // Legend entry to the right of the panel.
      const double y = top + 14 + 18.0 * static_cast<double>(l);
      // The legend entry is drawn even when its line has no values.
      std::snprintf(buffer, sizeof buffer,
                    "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\" "
                    "stroke-width=\"3\"/><text x=\"%.0f\" y=\"%.1f\">%s</text>\n",
                    kRight + 14, y - 4, kRight + 38, y - 4, panel.lines[l].colour, kRight + 44, y,
                    panel.lines[l].name);
      add(buffer);
    }
    add("</g>\n");
  }

  // The time axis under the last panel.
  const double axisY = kTop + panels.size() * (kPanelHeight + kPanelGap) - kPanelGap;
  // The time labels sit under the bottom edge of the last panel, at the same x positions as the
  // grid lines.
  const int xDecimals = xTicks.size() > 1 ? DecimalsFor(xTicks[1] - xTicks[0]) : 0;
  for (double tick : xTicks) {
    const double x = kLeft + (tick - xLow) / (xHigh - xLow) * (kRight - kLeft);
    std::snprintf(buffer, sizeof buffer,
                  "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x, axisY + 18,
                  Number(tick, xDecimals).c_str());
    add(buffer);
  }
  add("<text x=\"" + Number((kLeft + kRight) / 2, 0) + "\" y=\"" + Number(axisY + 42, 0) +
      "\" text-anchor=\"middle\">time (" + axis.unit + ")</text>\n");
  add("</svg>\n");
  return svg;
}

// Refuses anything that is not a regular file before opening it, then reads the whole file into
// memory in 64 KiB chunks and hands the text to ParseMonitorLog.
bool ReadMonitorLogFile(const std::string& path, MonitorLog& log, std::string& error) {
  if (!files::IsRegularFile(path.c_str())) {
    error = "cannot be read: not a file";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  // fread returns 0 both at end of file and on an error; ferror tells them apart.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    error = "cannot be read";
    return false;
  }
  return ParseMonitorLog(text, log, error);
}

// Refuses an existing file unless replace, as RowFile::Open does, then writes the whole SVG to
// path plus ".tmp" and touches path only through files::SyncCloseAndReplace.
bool WritePlotFile(const std::string& path, const std::string& svg, bool replace,
                   std::string& error) {
  if (!replace) {
    if (FILE* existing = std::fopen(path.c_str(), "r")) {
      std::fclose(existing);
      error = "exists (--force replaces it)";
      return false;
    }
  }
  if (!files::MayReplace(path.c_str())) {
    error = "is not a file that may be written";
    return false;
  }
  const std::string tmp = path + ".tmp";
  FILE* file = std::fopen(tmp.c_str(), "wb");
  if (file == nullptr) {
    error = std::string("cannot be created: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
  // A short write closes the file here; otherwise the open file is handed to
  // files::SyncCloseAndReplace.
  if (!written) std::fclose(file);
  if (!written || !files::SyncCloseAndReplace(file, tmp.c_str(), path.c_str())) {
    error = std::string("cannot be written: ") + std::strerror(errno);
    // On any failure the side file is removed.
    files::Remove(tmp.c_str());
    return false;
  }
  return true;
}
