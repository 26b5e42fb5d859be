// The boot modules as the loader sees them: descriptors, kinds and the
// provider interface (slot order fixed: destructor, reserve, module,
// num_modules, construct_mbi, move_module, find_module).
#pragma once

#include "boot_image/mod_kind.h"
#include "lib/bytes.h"

#include <stddef.h>
#include <stdint.h>

struct zoutil_zomod_info;
struct zoutil_zomod_entry;

// One module: [start, end) in memory, its name, and its attribute entries
// from the first one to the end of the boot-image area (no data when it
// has no attribute block).
struct Module
{
  uint64_t start;
  uint64_t end;
  char const *name;
  Byte_view attrs;
};

// A loader-internal module appended to the record for the root task (the
// device tree).
struct Internal_module
{
  virtual void fill_entry(zoutil_zomod_entry &entry) = 0;

  Internal_module *next = nullptr;
  char const *cmdline = nullptr;

protected:
  ~Internal_module() = default;
};

struct Internal_module_list
{
  Internal_module *first = nullptr;
  unsigned count = 0;

  void push_front(Internal_module *m)
  {
    m->next = first;
    first = m;
    ++count;
  }
};

class Boot_modules
{
public:
  virtual ~Boot_modules() = default;
  // Records the module information and every payload as used memory.
  virtual void reserve() = 0;
  virtual Module module(unsigned index) const = 0;
  virtual unsigned num_modules() const = 0;
  // Moves the modules to mod_addr and up and builds the record for the
  // root task.
  virtual zoutil_zomod_info *construct_mbi(unsigned long mod_addr,
                                           Internal_module_list const &list) = 0;
  virtual void move_module(unsigned index, uint64_t target) = 0;
  // Index of the first module of kind selected for node, -1 if none.
  virtual int find_module(Mod_kind kind, unsigned node) const = 0;
};

// Locates the embedded module information; called once before startup.
void init_modules_infos();

// The loader's own command line, stored in the boot image, and its length
// without the NUL.
char const *loader_cmdline();
size_t loader_cmdline_len();
