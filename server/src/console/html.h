// The console's HTML: escaping, the page frame and the charts, drawn as inline SVG so that no
// script is needed and the pages keep a strict Content-Security-Policy.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace solvane::html {

std::string esc(const std::string& s);

struct Bar {
  std::string label;
  std::vector<double> values;  // one per series
  std::vector<std::string> shown;  // the numbers written beside the bars, one per series
};
// Horizontal bars, one row per label, one bar per series (at most two), scaled to max_value
// (0: the largest value).
std::string bars(const std::string& title, const std::vector<Bar>& rows, const std::vector<std::string>& series = {},
                 double max_value = 0);
// Vertical columns over a time axis (completions per week).
std::string columns(const std::string& title, const std::vector<std::pair<std::string, int64_t>>& points);

// A table of label → number pairs (the numbers beside a chart).
std::string number_table(const std::string& caption, const std::vector<std::pair<std::string, std::string>>& rows,
                         const std::string& label_head, const std::string& value_head);

}  // namespace solvane::html
