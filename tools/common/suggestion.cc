#include "suggestion.h"

#include <algorithm>

namespace {

// Levenshtein distance, a swap of two neighbours counting as one edit. The
// table is kept as the row being filled and the two above it (a swap looks
// two rows back): a long word costs no allocation per letter.
size_t distance(std::string const &a, std::string const &b)
{
  std::vector<size_t> before(b.size() + 1), above(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    above[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t const cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, above);
    std::swap(above, row);
  }
  return above[b.size()];
}

// How far a candidate may be from the word to count as a slip of it.
size_t allowance(size_t word_size, size_t candidate_size)
{
  return std::max<size_t>(1, std::max(word_size, candidate_size) / 3);
}

} // namespace

std::string nearest(std::string const &word, std::vector<std::string> const &candidates)
{
  // The distance is at least the difference of the lengths: when that alone
  // is past the allowance of every candidate, none can be a slip, whichever
  // is nearest, and a long word is not measured letter by letter.
  bool const any_near = std::any_of(candidates.begin(), candidates.end(),
                                    [&](std::string const &c) {
    size_t const lengths = word.size() > c.size() ? word.size() - c.size() : c.size() - word.size();
    return lengths <= allowance(word.size(), c.size());
  });
  if (!any_near)
    return {};
  std::string best;
  size_t best_distance = 0;
  for (std::string const &c : candidates) {
    size_t const d = distance(word, c);
    if (best.empty() || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return !best.empty() && best_distance <= allowance(word.size(), best.size()) ? best
                                                                                : std::string();
}

std::string did_you_mean(std::string const &word, std::vector<std::string> const &candidates)
{
  std::string const n = nearest(word, candidates);
  return n.empty() ? "" : " (did you mean '" + n + "'?)";
}
