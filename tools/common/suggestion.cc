#include "suggestion.h"

#include <algorithm>

namespace {

// Levenshtein distance, a swap of two neighbours counting as one edit.
size_t distance(std::string const &a, std::string const &b)
{
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t const cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

} // namespace

std::string nearest(std::string const &word, std::vector<std::string> const &candidates)
{
  std::string best;
  size_t best_distance = 0;
  for (std::string const &c : candidates) {
    size_t const d = distance(word, c);
    if (best.empty() || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  size_t const allowed = std::max<size_t>(1, std::max(word.size(), best.size()) / 3);
  return !best.empty() && best_distance <= allowed ? best : std::string();
}

std::string did_you_mean(std::string const &word, std::vector<std::string> const &candidates)
{
  std::string const n = nearest(word, candidates);
  return n.empty() ? "" : " (did you mean '" + n + "'?)";
}
