// The monitor's log drawn as one self-contained SVG: panels stacked on one time axis (pack
// voltage, the cells, current, state of charge, temperature) with round ticks, units, legends
// and a title with the pack and the run's figures. Long logs are thinned for drawing, keeping
// each bucket's lowest and highest value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gauge/monitor_log.h"

// At most about this many points are drawn per line.
constexpr size_t kPlotPointsPerLine = 2000;

// The points of one line, in time order: x, and y where the value was read.
struct PlotPoint {
  double x;
  std::optional<double> y;
};

// The points to draw: all of them when there are at most maxPoints, otherwise one pair per
// bucket of equal index range (its lowest and highest y, in their order), a bucket without a
// value as a gap.
std::vector<PlotPoint> ThinPoints(const std::vector<PlotPoint>& points, size_t maxPoints);

// Round tick values covering [low, high], about `count` of them (steps of 1, 2 or 5 times a
// power of ten).
std::vector<double> RoundTicks(double low, double high, int count);

// The SVG document of the log. identity names the pack in the title (may be empty); bytes
// that are not ASCII are taken as Latin-1.
std::string PlotSvg(const MonitorLog& log, const std::string& identity);

// Reads a CSV log file whole. False with a reason that names nothing but the problem.
bool ReadMonitorLogFile(const std::string& path, MonitorLog& log, std::string& error);

// Writes the SVG beside path and moves it over path only when complete, so an earlier file
// is never left half written. An existing path is refused unless replace.
bool WritePlotFile(const std::string& path, const std::string& svg, bool replace,
                   std::string& error);
