#include "console/html.h"

#include "text.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace solvane::html {

std::string esc(const std::string& s) { return text::html_escape(s); }

namespace {
std::string num(double v) {
  std::ostringstream o;
  o.precision(1);
  o << std::fixed << v;
  return o.str();
}
const char* kSeries[] = {"#2b6cb0", "#d69e2e"};
}  // namespace

std::string bars(const std::string& title, const std::vector<Bar>& rows, const std::vector<std::string>& series,
                 double max_value) {
  const double label_w = 260, bar_w = 380, value_w = 90, bar_h = 18, gap = 10;
  size_t per = 1;
  for (const Bar& b : rows) per = std::max(per, b.values.size());
  per = std::min<size_t>(per, 2);
  double row_h = double(per) * bar_h + gap;
  double legend = series.empty() ? 0 : 24;
  double top = 8 + legend;
  double h = top + double(rows.size()) * row_h + 8;
  double w = label_w + bar_w + value_w;
  double max = max_value;
  if (max <= 0)
    for (const Bar& b : rows)
      for (double v : b.values) max = std::max(max, v);
  if (max <= 0) max = 1;
  std::string s = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" viewBox=\"0 0 " + num(w) +
                  " " + num(h) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\"><title>" + esc(title) +
                  "</title>";
  for (size_t k = 0; k < series.size() && k < 2; ++k) {
    double x = label_w + double(k) * 190;
    s += "<rect x=\"" + num(x) + "\" y=\"6\" width=\"12\" height=\"12\" fill=\"" + kSeries[k] + "\"/>";
    s += "<text x=\"" + num(x + 18) + "\" y=\"16\" font-size=\"12\">" + esc(series[k]) + "</text>";
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const Bar& b = rows[i];
    double y = top + double(i) * row_h;
    std::string label = b.label.size() > 44 ? b.label.substr(0, 42) + "…" : b.label;
    s += "<text x=\"" + num(label_w - 8) + "\" y=\"" + num(y + double(per) * bar_h / 2 + 4) +
         "\" font-size=\"12\" text-anchor=\"end\">" + esc(label) + "</text>";
    for (size_t k = 0; k < b.values.size() && k < 2; ++k) {
      double len = std::max(0.0, b.values[k]) / max * bar_w;
      double by = y + double(k) * bar_h;
      s += "<rect x=\"" + num(label_w) + "\" y=\"" + num(by) + "\" width=\"" + num(len) + "\" height=\"" +
           num(bar_h - 3) + "\" fill=\"" + kSeries[k] + "\"/>";
      std::string shown = k < b.shown.size() ? b.shown[k] : num(b.values[k]);
      s += "<text x=\"" + num(label_w + len + 6) + "\" y=\"" + num(by + bar_h - 6) + "\" font-size=\"12\">" +
           esc(shown) + "</text>";
    }
  }
  s += "</svg>";
  return s;
}

std::string columns(const std::string& title, const std::vector<std::pair<std::string, int64_t>>& points) {
  const double w = 720, h = 220, left = 40, bottom = 40, top = 16;
  int64_t max = 1;
  for (const auto& p : points) max = std::max(max, p.second);
  double slot = points.empty() ? w : (w - left) / double(points.size());
  std::string s = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" viewBox=\"0 0 " + num(w) +
                  " " + num(h) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\"><title>" + esc(title) +
                  "</title>";
  double plot_h = h - bottom - top;
  s += "<line x1=\"" + num(left) + "\" y1=\"" + num(h - bottom) + "\" x2=\"" + num(w) + "\" y2=\"" + num(h - bottom) +
       "\" stroke=\"#555\"/>";
  s += "<text x=\"" + num(left - 6) + "\" y=\"" + num(top + 4) + "\" font-size=\"11\" text-anchor=\"end\">" +
       std::to_string(max) + "</text>";
  s += "<text x=\"" + num(left - 6) + "\" y=\"" + num(h - bottom) + "\" font-size=\"11\" text-anchor=\"end\">0</text>";
  for (size_t i = 0; i < points.size(); ++i) {
    double bh = double(points[i].second) / double(max) * plot_h;
    double x = left + double(i) * slot + slot * 0.15;
    s += "<rect x=\"" + num(x) + "\" y=\"" + num(h - bottom - bh) + "\" width=\"" + num(slot * 0.7) + "\" height=\"" +
         num(bh) + "\" fill=\"#2b6cb0\"/>";
    s += "<text x=\"" + num(x + slot * 0.35) + "\" y=\"" + num(h - bottom - bh - 4) +
         "\" font-size=\"11\" text-anchor=\"middle\">" + std::to_string(points[i].second) + "</text>";
    std::string label = points[i].first.size() >= 10 ? points[i].first.substr(5) : points[i].first;  // MM-DD
    s += "<text x=\"" + num(x + slot * 0.35) + "\" y=\"" + num(h - bottom + 16) +
         "\" font-size=\"11\" text-anchor=\"middle\">" + esc(label) + "</text>";
  }
  s += "<text x=\"" + num(w / 2) + "\" y=\"" + num(h - 6) +
       "\" font-size=\"11\" text-anchor=\"middle\">week starting (UTC)</text>";
  s += "</svg>";
  return s;
}

std::string number_table(const std::string& caption, const std::vector<std::pair<std::string, std::string>>& rows,
                         const std::string& label_head, const std::string& value_head) {
  std::string s = "<table class=\"numbers\"><caption>" + esc(caption) + "</caption><thead><tr><th scope=\"col\">" +
                  esc(label_head) + "</th><th scope=\"col\">" + esc(value_head) + "</th></tr></thead><tbody>";
  for (const auto& [l, v] : rows) s += "<tr><th scope=\"row\">" + esc(l) + "</th><td>" + esc(v) + "</td></tr>";
  return s + "</tbody></table>";
}

}  // namespace solvane::html
