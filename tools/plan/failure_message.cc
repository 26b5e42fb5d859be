#include "failure_message.h"

#include <algorithm>
#include <vector>

namespace {

// A region dump: its heading and its indented "[first, last]" rows.
bool is_dump_line(std::string const &l)
{
  size_t const text = l.find_first_not_of(' ');
  return (text > 0 && text != std::string::npos && l[text] == '[')
         || l.compare(0, 17, "Regions of list '") == 0;
}

bool is_assertion_report(std::string const &l)
{
  return l.find(": Assertion `") != std::string::npos && l.size() >= 9
         && l.compare(l.size() - 9, 9, "' failed.") == 0;
}

} // namespace

std::string failure_message(std::string const &log)
{
  size_t const prompt = log.rfind("\n\x1b[1mKey press reboots...");
  if (prompt == std::string::npos)
    return std::string();
  std::vector<std::string> lines;
  for (size_t at = 0; at < prompt;) {
    size_t const end = std::min(log.find('\n', at), prompt);
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  // Blank lines and the region dumps that a report prints after its first
  // words; then the first line of a message that goes on indented.
  while (!lines.empty() && (lines.back().empty() || is_dump_line(lines.back())))
    lines.pop_back();
  while (lines.size() > 1 && !lines.back().empty()
         && (lines.back()[0] == ' ' || lines.back()[0] == '\t'))
    lines.pop_back();
  if (lines.empty())
    return std::string();
  // An assertion's report comes before the panic it ends in.
  if (lines.size() > 1 && lines.back() == "Assertion" && is_assertion_report(lines[lines.size() - 2]))
    return lines[lines.size() - 2];
  return lines.back();
}
