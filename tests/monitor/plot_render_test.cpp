// The plot as a picture: rendered by rsvg-convert, checked as valid XML by xmllint, and looked
// at pixel by pixel: every line is drawn, in its colour, inside its own panel.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gauge/monitor_log.h"
#include "gauge/monitor_plot.h"
#include "sim/gauge_pack.h"
#include "sim/pack_load.h"

namespace {

// A discharge of the bench's pack sampled every `every` seconds, as the monitor logs it, with a
// stretch of failed reads in the middle. The current gets a ripple and the cells are spread
// apart, so that no line lies under another in the picture.
MonitorLog Discharge(int every) {
  LivePack pack({PackLoad::Kind::Discharge, 2000});
  PackValues v = PackValuesFor(GaugeFamily::Bq9000);
  ChargeIntegrator integrator;
  MonitorLog log;
  for (int t = 0;; t += every) {
    pack.Refresh(static_cast<uint64_t>(t) * 1'000'000, v);
    MonitorSample s;
    s.unixMs = 1'800'000'000'000 + t * 1000LL;
    s.elapsedS = t;
    if (t < 3000 || t > 3300) {
      s.voltageMv = v.words[0x09];
      s.currentMa =
          static_cast<int16_t>(v.words[0x0A]) + static_cast<int>(300 * std::sin(t / 200.0));
      s.averageCurrentMa =
          static_cast<int16_t>(v.words[0x0B]) + static_cast<int>(150 * std::sin((t - 60) / 200.0));
      s.temperatureC = (v.words[0x08] * 10 - 27315) / 100.0;
      s.rsocPct = v.words[0x0D];
      s.remaining = v.words[0x0F];
      s.fullCharge = v.words[0x10];
      for (int c = 0; c < 4; ++c) s.cellMv[c] = v.words[static_cast<uint8_t>(0x3F - c)] + 80 * c;
      s.batteryStatus = v.words[0x16];
    }
    integrator.Add(s);
    log.samples.push_back(s);
    if (pack.Ended()) break;
  }
  return log;
}

struct Rect {
  double x, y, width, height;
  bool Contains(double px, double py, double margin) const {
    return px >= x - margin && px <= x + width + margin && py >= y - margin &&
           py <= y + height + margin;
  }
};

struct Panel {
  Rect frame;
  std::vector<std::string> colours;  // of its lines
};

// The panels and their lines' colours, as the document declares them.
std::vector<Panel> PanelsOf(const std::string& svg) {
  std::vector<Panel> panels;
  const std::regex group(
      R"re(<g class="panel"[^>]*>\n<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)")re");
  const std::regex line(R"re(<path class="line" fill="none" stroke="(#[0-9a-f]{6})")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator();
       ++it) {
    Panel panel;
    panel.frame = {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                   std::stod((*it)[4])};
    const size_t start = static_cast<size_t>(it->position());
    const size_t end = svg.find("</g>", start);
    const std::string body = svg.substr(start, end - start);
    for (auto l = std::sregex_iterator(body.begin(), body.end(), line); l != std::sregex_iterator();
         ++l) {
      panel.colours.push_back((*l)[1]);
    }
    panels.push_back(panel);
  }
  return panels;
}

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool Is(unsigned x, unsigned y, int r, int g, int b) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return std::abs(p[0] - r) <= 24 && std::abs(p[1] - g) <= 24 && std::abs(p[2] - b) <= 24;
  }
};

bool LoadPng(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

class PlotRender : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/brennolt-plot-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!getenv("KEEP_PLOT")) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST_F(PlotRender, EveryLineIsDrawnInsideItsPanel) {
  const MonitorLog log = Discharge(1);
  const std::string svg = PlotSvg(log, "SANYO AS07B41 LION, serial 1A2B");
  const std::string svgPath = dir_ + "/plot.svg";
  const std::string pngPath = dir_ + "/plot.png";
  std::ofstream(svgPath, std::ios::binary) << svg;
  ASSERT_EQ(std::system(("xmllint --noout " + svgPath).c_str()), 0) << "not well-formed XML";
  ASSERT_EQ(std::system(("rsvg-convert -o " + pngPath + " " + svgPath).c_str()), 0);
  Picture picture;
  ASSERT_TRUE(LoadPng(pngPath, picture));

  const std::vector<Panel> panels = PanelsOf(svg);
  ASSERT_EQ(panels.size(), 5u);
  size_t lines = 0;
  for (size_t p = 0; p < panels.size(); ++p) {
    const Panel& panel = panels[p];
    ASSERT_FALSE(panel.colours.empty()) << "panel " << p;
    for (const std::string& colour : panel.colours) {
      ++lines;
      const int r = std::stoi(colour.substr(1, 2), nullptr, 16);
      const int g = std::stoi(colour.substr(3, 2), nullptr, 16);
      const int b = std::stoi(colour.substr(5, 2), nullptr, 16);
      unsigned inside = 0, outside = 0;
      double left = 1e9, right = -1;
      // The legend sits right of the panels: only the plotting width is looked at.
      const unsigned limit = static_cast<unsigned>(panel.frame.x + panel.frame.width + 4);
      for (unsigned y = 0; y < picture.height; ++y) {
        for (unsigned x = 0; x < limit && x < picture.width; ++x) {
          if (!picture.Is(x, y, r, g, b)) continue;
          if (panel.frame.Contains(x, y, 2)) {
            ++inside;
            left = std::min<double>(left, x);
            right = std::max<double>(right, x);
          } else {
            ++outside;
          }
        }
      }
      EXPECT_GT(inside, 200u) << "line " << colour << " of panel " << p << " is not drawn";
      EXPECT_EQ(outside, 0u) << "line " << colour << " leaves panel " << p;
      // It starts at the time axis' origin and runs most of the way across.
      EXPECT_LT(left, panel.frame.x + 4) << colour;
      EXPECT_GT(right, panel.frame.x + panel.frame.width * 0.8) << colour;
    }
  }
  EXPECT_EQ(lines, 9u);  // pack, four cells, current and its average, state of charge, temperature
}

// An eight-hour log at 1 Hz: the document stays small because each line is thinned.
TEST_F(PlotRender, LongLogIsThinnedIntoASmallFile) {
  MonitorLog log = Discharge(1);
  const size_t rows = log.samples.size();
  // Repeat the discharge until the log holds eight hours of samples.
  while (log.samples.size() < 28'800) {
    MonitorSample s = log.samples[log.samples.size() - rows];
    s.elapsedS = static_cast<double>(log.samples.size());
    log.samples.push_back(s);
  }
  const std::string svg = PlotSvg(log, "");
  EXPECT_LT(svg.size(), 2u * 1024 * 1024);
  for (const Panel& panel : PanelsOf(svg)) EXPECT_FALSE(panel.colours.empty());
  std::ofstream(dir_ + "/long.svg", std::ios::binary) << svg;
  EXPECT_EQ(std::system(("xmllint --noout " + dir_ + "/long.svg").c_str()), 0);
}

}  // namespace
