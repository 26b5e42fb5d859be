// "did you mean 'info'?" for a mistyped command, directive or option.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// The candidate nearest to word by edit distance, when it is near enough
// to be a slip (at most a third of its letters, and at least one, differ);
// empty otherwise.
std::string nearest(std::string const &word, std::vector<std::string> const &candidates);

// " (did you mean 'X'?)" for the nearest candidate, or empty.
std::string did_you_mean(std::string const &word, std::vector<std::string> const &candidates);
