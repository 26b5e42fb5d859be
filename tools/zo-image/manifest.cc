/*
 * Turns the manifest's text into a Manifest, one line at a time. split_words undoes quotes and
 * comments, and the first word then decides: cmdline is checked at once by check_loader_cmdline,
 * attr is added to the entry most recently read, and a module word makes a new entry. The first
 * error ends the parse, while warnings pile up. no_second_binary runs only after the last line,
 * because an entry's attributes come after it. resolve is for later use, when a caller opens an
 * entry's file.
 */
#include "manifest.h"

#include "loader_cmdline_check.h"
#include "module_kind_words.h"
#include "path_name.h"
#include "suggestion.h"

#include <algorithm>
#include <iterator>
#include <string.h>

namespace {

// The words that start a line other than a module's.
constexpr char const *line_words[] = {"cmdline", "attr"};

// A carriage return is no blank: parse_manifest drops one at the end of a line, and elsewhere it
// stays part of its word.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Gives an empty string when there is no word at from. Quoting is gone by now: the words "a" and
// "b c" become "a b c".
std::string joined(std::vector<std::string> const &words, size_t from)
{
  std::string s;
  for (size_t i = from; i < words.size(); ++i)
    s += (i > from ? " " : "") + words[i];
  return s;
}

// The loader boots the first kernel it finds, and each node the first
// Zeltor and root task that select it: a second line of one of these kinds
// is dead unless every line of its kind says which nodes it is for.
bool no_second_binary(Manifest const &m, std::string &error)
{
  for (Mod_kind const kind : {Mod_kind::Kernel, Mod_kind::Zeltor, Mod_kind::Roottask}) {
    Manifest_entry const *first = nullptr;
    // Starts false for the kernel, so 'nodes' attributes never excuse a second one.
    bool all_have_nodes = kind != Mod_kind::Kernel;
    for (Manifest_entry const &e : m.entries)
      if (e.kind == kind) {
        bool has_nodes = false;
        // 'nodes' without a value does not count as saying which nodes.
        for (Manifest_attr const &a : e.attrs)
          has_nodes |= a.key == "nodes" && !a.value.empty();
        all_have_nodes &= has_nodes;
      }
    for (Manifest_entry const &e : m.entries) {
      if (e.kind != kind)
        continue;
      if (!first) {
        first = &e;
        continue;
      }
      if (all_have_nodes)
        break;
      error = m.file + ":" + std::to_string(e.line) + ": a second " + module_kind_word(kind) + " line (the one on line "
              + std::to_string(first->line) + " is what the loader takes"
              + (kind == Mod_kind::Kernel ? ")" : "; one per node needs 'nodes' on each)");
      return false;
    }
  }
  return true;
}

} // namespace

Parse_error split_words(std::string const &line, std::vector<std::string> &words)
{
  size_t i = 0;
  size_t const n = line.size();
  for (;;) {
    while (i < n && is_blank(line[i]))
      ++i;
    // Only seen between words, so "a #b" ends after a, while "a#b" is one word.
    if (i == n || line[i] == '#')
      return {};
    // Quoted and bare pieces that touch build one word: a"b c"d gives "ab cd". An empty pair of
    // quotes gives an empty word, which is kept.
    std::string w;
    while (i < n && !is_blank(line[i])) {
      char const c = line[i++];
      if (c == '\\') {
        // i has already moved past the backslash, hence i - 1 for its column.
        if (i == n)
          return Parse_error{"backslash at the end of the line", i - 1};
        w += line[i++];
      } else if (c == '\'') {
        size_t const close = line.find('\'', i);
        if (close == std::string::npos)
          return Parse_error{"quote ' not closed", i - 1};
        w.append(line, i, close - i);
        i = close + 1;
      } else if (c == '"') {
        // Kept because i moves on through the quoted text, and the error must point at the opening
        // quote.
        size_t const open = i - 1;
        for (;;) {
          if (i == n)
            return Parse_error{"quote \" not closed", open};
          char const q = line[i++];
          if (q == '"')
            break;
          // Inside double quotes a backslash escapes only a quote or another backslash; before any
          // other character it stays in the word.
          if (q == '\\' && i < n && (line[i] == '"' || line[i] == '\\'))
            w += line[i++];
          else
            w += q;
        }
      } else {
        w += c;
      }
    }
    words.push_back(std::move(w));
  }
}

// With the manifest "boot/m.txt" the path "kernel" becomes "boot/kernel". Absolute paths, and all
// paths of a manifest named without a folder, stay as they are.
std::string resolve(Manifest const &m, std::string const &path)
{
  if (!path.empty() && path[0] == '/')
    return path;
  return m.folder.empty() ? path : m.folder + "/" + path;
}

bool parse_manifest(std::string const &file, std::string const &text, Manifest &out,
                    std::vector<std::string> &warnings, std::string &error)
{
  out.file = file;
  size_t const slash = file.find_last_of('/');
  out.folder = slash == std::string::npos ? "" : file.substr(0, slash);

  bool have_cmdline = false;
  unsigned line = 0;
  // The byte-order mark some editors put before UTF-8 text is no part of
  // the first directive.
  static char const Byte_order_mark[] = "\xef\xbb\xbf";
  size_t const start = text.compare(0, 3, Byte_order_mark) == 0 ? 3 : 0;
  for (size_t pos = start; pos < text.size();) {
    // Counted before anything can skip the line, so blank and comment lines keep the numbers in
    // messages right.
    ++line;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();

    std::string const where = file + ":" + std::to_string(line) + ": ";
    // check_loader_cmdline measures its text with strlen and would not see what follows a NUL.
    if (memchr(raw.data(), 0, raw.size())) {
      error = where + "NUL byte in the line";
      return false;
    }
    std::vector<std::string> words;
    if (Parse_error const e = split_words(raw, words)) {
      error = where + e.what;
      return false;
    }
    if (words.empty())
      continue;
    std::string const &word = words[0];
    Module_kind_word const *module = module_kind_of_word(word);
    bool const line_word = std::find(std::begin(line_words), std::end(line_words), word)
                           != std::end(line_words);
    if (!module && !line_word) {
      std::vector<std::string> names(std::begin(line_words), std::end(line_words));
      for (Module_kind_word const &w : module_kind_words)
        names.push_back(w.word);
      error = where + "unknown directive '" + word + "'" + did_you_mean(word, names);
      return false;
    }

    if (word == "cmdline") {
      if (have_cmdline) {
        error = where + "a second cmdline line (the loader has one command line)";
        return false;
      }
      have_cmdline = true;
      out.cmdline = joined(words, 1);
      out.cmdline_line = line;
      if (!check_loader_cmdline(where, out.cmdline, warnings, error))
        return false;
    } else if (word == "attr") {
      if (out.entries.empty()) {
        error = where + "attr before any entry";
        return false;
      }
      // The second test is for a key written as an empty pair of quotes.
      if (words.size() < 2 || words[1].empty()) {
        error = where + "attr needs a key";
        return false;
      }
      // The value may be empty, as for a bare "attr reloc".
      out.entries.back().attrs.push_back({words[1], joined(words, 2), line});
    } else {
      if (words.size() < 2 || words[1].empty()) {
        error = where + word + " needs a file";
        return false;
      }
      Manifest_entry e;
      e.kind = module->kind;
      e.line = line;
      e.path = words[1];
      e.name = base_name(e.path);
      // Puts the base name where the path was, so that "module boot/app.bin -v" gets the command
      // line "app.bin -v". e.path already holds the path as written.
      words[1] = e.name;
      e.cmdline = joined(words, 1);
      // The kernel and the root task take a module's name from its
      // command line, up to the first blank.
      size_t const blank = e.name.find_first_of(" \t");
      // Only a warning: a file "my app" is still packed, but goes by "my".
      if (blank != std::string::npos)
        warnings.push_back(where + "warning: the kernel will see module '" + e.name + "' as '"
                           + e.name.substr(0, blank)
                           + "': a blank in a file's name ends the name on its command line");
      out.entries.push_back(std::move(e));
    }
  }
  return no_second_binary(out, error);
}
