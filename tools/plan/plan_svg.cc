/*
 * Draws the plan's memory map as an SVG picture and writes it to a file. spans_of sorts the rows
 * of map_rows into bars, one for each RAM range and one for what fits in none. plan_svg draws the
 * bars from top to bottom, and clusters_of picks groups of neighbouring regions that draw_cluster
 * repeats enlarged below their bar. The running y passes through all of this and ends as the
 * picture's height, so the body is built before the svg header. write_plan_svg checks the target
 * path first and draws after that.
 */
#include "plan_svg.h"
#include "file_map.h"
#include "hex_text.h"
#include "output_file.h"
#include "plan_report.h"
#include "utf8.h"

#include <inttypes.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

// All lengths are in the picture's own units. The total width is 140 + 900 + 420 = 1460, and lanes
// repeat every 22 + 4 = 26.
constexpr double Left = 140;      // lane titles
constexpr double Width = 900;     // the largest RAM range
constexpr double Right = 420;     // room for the labels of high regions
constexpr double Lane = 22, Lane_gap = 4, Ram_strip = 8, Label_step = 15;

// The type counts for "used" rows alone; for the others fill_of compares just "what". The table
// also supplies the legend, in this order.
struct Colour { char const *what, *type, *fill; };

// By type for used memory; the loader, the modules and free RAM by what
// they are.
Colour const colours[] = {
  {"used", "Kern", "#d62728"},   {"used", "Zeltor", "#ff7f0e"}, {"used", "Root", "#2ca02c"},
  {"used", "Boot", "#1f77b4"},   {"used", "Arch", "#9467bd"},   {"used", "Info", "#8c564b"},
  {"used", "Ram", "#7f7f7f"},    {"used", "Gap", "#bcbd22"},    {"loader", "", "#1f77b4"},
  {"module", "", "#9e9e9e"},     {"moved", "", "#17becf"},      {"free", "", "#f2f2f2"},
  {"ram", "", "#444444"},
};

char const *fill_of(Map_row const &row)
{
  for (Colour const &c : colours)
    if (row.what == c.what && (row.what != "used" || row.type == c.type))
      return c.fill;
  // A used region with a type not in the table gets this pink, which has no swatch in the legend.
  return "#e377c2";
}

// Text for an attribute or element: XML's specials escaped, valid UTF-8 as
// it is, each byte of an invalid sequence as U+FFFD (as JSON has it), and
// what XML cannot carry in its stead: control bytes as '?', the
// non-characters U+FFFE and U+FFFF (EF BF BE, EF BF BF) as U+FFFD.
std::string xml(std::string const &s)
{
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char const c = static_cast<unsigned char>(s[i]);
    // The length is 0 where no valid sequence starts. The test below reads two bytes ahead only
    // once the length is known to be 3, so it stays inside the string.
    size_t const n = utf8_length(s, i);
    if (n == 0 || (n == 3 && c == 0xef && static_cast<unsigned char>(s[i + 1]) == 0xbf
                   && static_cast<unsigned char>(s[i + 2]) >= 0xbe))
      out += "&#xfffd;";
    else if (n > 1)
      out.append(s, i, n);
    else if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (c < 0x20 || c == 0x7f)
      out += '?';
    else
      out += static_cast<char>(c);
    // An invalid byte has length 0 and must still count as one, or the loop would stay on it.
    i += n ? n : 1;
  }
  return out;
}

std::string num(double v)
{
  char b[32];
  snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// One bar: a RAM range, or what lies outside every range.
struct Span
{
  uint64_t first, last;
  // plan_svg reads the scale from this text: a title starting with "RAM " uses the common scale,
  // another one its own. Rewording a title can therefore change the drawing.
  std::string title;
  std::vector<Map_row> rows;
};

// Gives the lane, which is also the index into lane_titles. RAM gets -1, meaning the thin strip
// above the lanes, so callers must test for it before they look up a title.
int lane_of(Map_row const &row)
{
  if (row.what == "ram")
    return -1;
  if (row.what == "used" || row.what == "free")
    return 0;
  if (row.what == "loader" || row.what == "module")
    return 1;
  return 2;
}

char const *const lane_titles[] = {"in use at the end", "boot image as loaded",
                                   "modules after the move"};

// A row belongs to the first RAM range that holds it entirely. One that sticks out of its range,
// even by a byte, goes to the extra bar.
std::vector<Span> spans_of(Plan_result const &r)
{
  std::vector<Span> spans;
  for (Plan_region const &ram : r.ram)
    spans.push_back({ram.begin, ram.end,
                     "RAM " + hex_text(ram.begin) + " .. " + hex_text(ram.end) + ", "
                       + human_size(ram.end - ram.begin + 1),
                     {}});
  // Starts inverted, so the first row taken sets both ends through min and max.
  Span outside{~0ull, 0, "", {}};
  for (Map_row const &row : map_rows(r)) {
    auto in = std::find_if(spans.begin(), spans.end(), [&](Span const &s) {
      return s.first <= row.begin && row.end <= s.last;
    });
    if (in != spans.end()) {
      in->rows.push_back(row);
      continue;
    }
    outside.first = std::min(outside.first, row.begin);
    outside.last = std::max(outside.last, row.end);
    outside.rows.push_back(row);
  }
  // Added after the loop, so the search above sees RAM ranges alone. It has no rows of kind "ram",
  // as each of those fits its own range.
  if (!outside.rows.empty()) {
    outside.title = "Outside the loader's RAM list " + hex_text(outside.first) + " .. "
                    + hex_text(outside.last) + " (scaled to itself)";
    spans.push_back(outside);
  }
  return spans;
}

// One region's shape: class "region" on the bar to scale, "detail" on a
// cluster's close-up.
std::string shape(Map_row const &row, char const *cls, double x, double y, double w, double h)
{
  // Texts that come from the plan pass through xml, both in the attributes and in the title shown
  // on hovering. The class is inserted as it is, so callers must pass plain words.
  return std::string("<rect class=\"") + cls + "\" data-what=\"" + xml(row.what)
         + "\" data-type=\"" + xml(row.type) + "\" data-name=\"" + xml(row.name)
         + "\" data-first=\"" + hex_text(row.begin) + "\" data-last=\"" + hex_text(row.end) + "\" x=\""
         + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h)
         + "\" fill=\"" + fill_of(row) + "\" stroke=\"#333\" stroke-width=\"0.3\"><title>"
         + xml(row.name) + " " + hex_text(row.begin) + " .. " + hex_text(row.end) + ", "
         + human_size(row.end - row.begin + 1) + "</title></rect>\n";
}

// Lane 3 is one past the last and gives the y just below the lanes, 78 under lanes_y; both drawing
// functions use it that way.
double lane_top(double lanes_y, int lane) { return lanes_y + lane * (Lane + Lane_gap); }

std::string lane_titles_at(double lanes_y)
{
  std::string out;
  for (int lane = 0; lane < 3; ++lane)
    out += "<text x=\"" + num(Left - 8) + "\" y=\"" + num(lane_top(lanes_y, lane) + 15)
           + "\" text-anchor=\"end\" font-size=\"11\">" + lane_titles[lane] + "</text>\n";
  return out;
}

// Regions close together, drawn again on a bar of their own.
struct Cluster
{
  uint64_t first, last;
  std::vector<Map_row> rows;
};

// Leaves out RAM and free rows, which would join everything into one group.
std::vector<Cluster> clusters_of(Span const &s)
{
  std::vector<Map_row> rows;
  for (Map_row const &row : s.rows)
    if (row.what != "ram" && row.what != "free")
      rows.push_back(row);
  std::stable_sort(rows.begin(), rows.end(),
                   [](Map_row const &a, Map_row const &b) { return a.begin < b.begin; });
  // Regions less than about 1/200 of the bar apart belong together. For a RAM range of 1 GiB that
  // is 5368709 bytes, a little over 5 MiB, or 4.5 units on a bar of full width.
  uint64_t const near = (s.last - s.first) / 200;
  std::vector<Cluster> out;
  for (Map_row const &row : rows) {
    if (out.empty() || row.begin > out.back().last + near)
      out.push_back({row.begin, row.end, {}});
    // The end is a running maximum, since a long region may reach past several that start after
    // it. Taking the latest row's end instead could split a group in the middle of that region.
    out.back().last = std::max(out.back().last, row.end);
    out.back().rows.push_back(row);
  }
  return out;
}

// A cluster's close-up under the bar, named by the mark that shows on the
// bar where it lies, with its labels in a staircase: the lowest address
// farthest down, so that no leader line crosses a label. Returns the
// height taken.
double draw_cluster(std::string &body, Cluster const &c, std::string const &mark, double y)
{
  // The cluster fills the full bar width, however small it is, so close-ups cannot be compared
  // with each other by length.
  double const scale = Width / static_cast<double>(c.last - c.first + 1);
  auto x_of = [&](uint64_t a) { return Left + static_cast<double>(a - c.first) * scale; };
  double const lanes_y = y + 24;
  body += "<text class=\"cluster\" x=\"" + num(Left) + "\" y=\"" + num(y + 16)
          + "\" font-size=\"12\" font-weight=\"bold\">" + mark + ": " + hex_text(c.first) + " .. "
          + hex_text(c.last) + ", " + human_size(c.last - c.first + 1) + "</text>\n";
  body += lane_titles_at(lanes_y);
  body += "<rect x=\"" + num(Left) + "\" y=\"" + num(lanes_y) + "\" width=\"" + num(Width)
          + "\" height=\"" + num(3 * (Lane + Lane_gap) - Lane_gap)
          + "\" fill=\"#fafafa\" stroke=\"#ccc\" stroke-width=\"0.5\"/>\n";
  for (Map_row const &row : c.rows) {
    // A tiny region is widened to 1.5 to stay visible, so it may cover the start of its neighbour.
    double const w = std::max(1.5, static_cast<double>(row.end - row.begin + 1) * scale);
    body += shape(row, "detail", x_of(row.begin), lane_top(lanes_y, lane_of(row)), w, Lane);
  }
  double const lanes_end = lane_top(lanes_y, 3);
  size_t const n = c.rows.size();
  for (size_t i = 0; i < n; ++i) {
    Map_row const &row = c.rows[i];
    double const x = x_of(row.begin) + 0.5;
    // Rows come in ascending address order from clusters_of, which the staircase relies on. With
    // three rows the labels lie 45, 30 and 15 below the lanes, so a leader further right ends
    // above the labels that start to its left.
    double const ly = lanes_end + Label_step * static_cast<double>(n - i);
    std::string text = row.name + "  " + human_size(row.end - row.begin + 1);
    if (row.what == "module")
      text += "  (in the image)";
    else if (row.what == "moved")
      text += "  (after the move)";
    else if (!row.type.empty())
      text += "  " + row.type;
    body += "<line x1=\"" + num(x) + "\" y1=\"" + num(lane_top(lanes_y, lane_of(row)) + Lane)
            + "\" x2=\"" + num(x) + "\" y2=\"" + num(ly - 4)
            + "\" stroke=\"#999\" stroke-width=\"0.6\"/>\n";
    body += "<rect x=\"" + num(x + 3) + "\" y=\"" + num(ly - 9) + "\" width=\"9\" height=\"9\" fill=\""
            + fill_of(row) + "\"/>\n";
    body += "<text class=\"label\" x=\"" + num(x + 15) + "\" y=\"" + num(ly)
            + "\" font-size=\"11\">" + xml(text) + "</text>\n";
  }
  // Leaves one label step free below the lowest label. With three rows this is 102 + 60 = 162,
  // which plan_svg adds to y before the next close-up.
  return lanes_end - y + Label_step * static_cast<double>(n + 1);
}

} // namespace

std::string plan_svg(Plan_result const &r)
{
  std::vector<Span> const spans = spans_of(r);
  // Starts at 1 so that the scale never divides by zero when the plan has no RAM.
  uint64_t largest = 1;
  for (Plan_region const &ram : r.ram)
    largest = std::max(largest, ram.end - ram.begin + 1);

  std::string body;
  double y = 40;
  for (Span const &s : spans) {
    bool const own_scale = s.title.compare(0, 4, "RAM ") != 0;
    // RAM bars share one scale and can be compared by length: next to a range of 1 GiB at 900, one
    // of 512 MiB is 450 wide. The bar for rows outside RAM is stretched to the full width.
    double const scale = Width / static_cast<double>(own_scale ? s.last - s.first + 1 : largest);
    auto x_of = [&](uint64_t a) { return Left + static_cast<double>(a - s.first) * scale; };

    body += "<text class=\"span\" x=\"" + num(Left) + "\" y=\"" + num(y + 14)
            + "\" font-weight=\"bold\">" + xml(s.title) + "</text>\n";
    double const strip_y = y + 22;
    double const lanes_y = strip_y + Ram_strip + Lane_gap;
    body += lane_titles_at(lanes_y);
    for (Map_row const &row : s.rows) {
      int const lane = lane_of(row);
      double const w = std::max(1.0, static_cast<double>(row.end - row.begin + 1) * scale);
      // Later shapes cover earlier ones. Rows keep the order of map_rows, by start address after
      // the RAM row, so a widened sliver can be partly hidden by the region that follows it.
      body += shape(row, "region", x_of(row.begin), lane < 0 ? strip_y : lane_top(lanes_y, lane),
                    w, lane < 0 ? Ram_strip : Lane);
    }
    // Each cluster's mark under the bar, then its close-up.
    std::vector<Cluster> const clusters = clusters_of(s);
    double const marks_y = lane_top(lanes_y, 3);
    y = marks_y + 22;
    for (size_t k = 0; k < clusters.size(); ++k) {
      Cluster const &c = clusters[k];
      // Marks run from A to Z and go on with numbers, so the 27th cluster is "27". They start
      // again at A on each bar.
      std::string const mark = k < 26 ? std::string(1, static_cast<char>('A' + k))
                                      : std::to_string(k + 1);
      // The bracket is at least 3 wide, so a cluster of a few pages in a large range can still be
      // found.
      double const x1 = x_of(c.first), x2 = std::max(x_of(c.last) + 1, x1 + 3);
      body += "<polyline points=\"" + num(x1) + "," + num(marks_y) + " " + num(x1) + ","
              + num(marks_y + 4) + " " + num(x2) + "," + num(marks_y + 4) + " " + num(x2) + ","
              + num(marks_y) + "\" fill=\"none\" stroke=\"#333\" stroke-width=\"0.8\"/>\n";
      // The letter is held back at the right edge of the bar, at 1032, even if its cluster starts
      // beyond that.
      body += "<text x=\"" + num(std::min(x1, Left + Width - 8)) + "\" y=\"" + num(marks_y + 16)
              + "\" font-size=\"11\" font-weight=\"bold\">" + mark + "</text>\n";
      y += draw_cluster(body, c, mark, y);
    }
    y += 24;
  }

  // The legend: one swatch a colour.
  std::string legend;
  double lx = Left;
  for (Colour const &c : colours) {
    std::string const name = std::string(c.what) == "used" ? c.type : c.what;
    legend += "<rect x=\"" + num(lx) + "\" y=\"8\" width=\"12\" height=\"12\" fill=\"" + c.fill
              + "\" stroke=\"#333\" stroke-width=\"0.3\"/><text x=\"" + num(lx + 16)
              + "\" y=\"18\" font-size=\"11\">" + name + "</text>\n";
    // The text width is estimated at 7 a character: "loader" moves the next swatch by 24 + 42 =
    // 66.
    lx += 24 + 7.0 * static_cast<double>(name.size());
  }

  double const total_w = Left + Width + Right;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(total_w) + "\" height=\""
         + num(y) + "\" viewBox=\"0 0 " + num(total_w) + " " + num(y)
         + "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         + legend + body + "</svg>\n";
}

bool write_plan_svg(std::string const &path, Plan_result const &r,
                    std::vector<std::string> const &inputs, std::string &error)
{
  struct stat st;
  // lstat looks at the path itself, so a symbolic link is refused even when it leads to a regular
  // file. A path that does not exist yet passes.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "'" + path + "': not a regular file; the picture goes to a new or regular file";
    return false;
  }
  dev_t dev, in_dev;
  ino_t ino, in_ino;
  // Compares device and inode instead of names, which also finds an input reached by another
  // spelling or a hard link. This has to happen before the output is created, or the picture could
  // replace a file the plan was read from.
  if (file_identity(path, dev, ino))
    for (std::string const &in : inputs)
      if (file_identity(in, in_dev, in_ino) && in_dev == dev && in_ino == ino) {
        error = "'" + path + "' is the plan's input '" + in + "'";
        return false;
      }
  std::string const svg = plan_svg(r);
  Output_file out;
  if (!out.create(path, error))
    return false;
  out.write(svg.data(), svg.size());
  // The result of commit is the caller's answer, so the picture counts as written only once this
  // succeeds.
  return out.commit(error);
}
