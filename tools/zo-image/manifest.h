// The manifest: one directive a line, split into words at blanks. A '#'
// that starts a word starts a comment; quotes ('...' literal, "..." with
// \" and \\) and a backslash before any character keep blanks and '#'
// inside a word. NUL bytes are refused.
#pragma once

#include "boot_image/mod_kind.h"
#include "lib/parse_error.h"

#include <string>
#include <vector>

struct Manifest_attr
{
  std::string key;
  std::string value;  // the words after the key, joined by one blank
  unsigned line = 0;
};

struct Manifest_entry
{
  Mod_kind kind = Mod_kind::Plain;
  unsigned line = 0;
  std::string path;     // as written; relative paths from the manifest's folder
  std::string name;     // the file's base name
  std::string cmdline;  // base name and arguments, joined by one blank
  std::vector<Manifest_attr> attrs;
};

struct Manifest
{
  std::string file;
  std::string folder;
  std::string cmdline;
  unsigned cmdline_line = 0;            // 0: none
  std::vector<Manifest_entry> entries;  // in manifest order
};

// Parses text; false with "FILE:LINE: reason" in error. warnings gets
// "FILE:LINE: warning: ..." for what the loader or the kernel will read
// otherwise than it was probably meant (the loader's command line, module
// names with blanks).
bool parse_manifest(std::string const &file, std::string const &text, Manifest &out,
                    std::vector<std::string> &warnings, std::string &error);

// The words of one line as parse_manifest splits it, appended to words; an
// error (an open quote, a backslash at the end) at the column of the quote
// or the backslash.
[[nodiscard]] Parse_error split_words(std::string const &line, std::vector<std::string> &words);

// path as seen from the manifest's folder.
std::string resolve(Manifest const &m, std::string const &path);
