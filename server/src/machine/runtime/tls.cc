#include "runtime/tls.h"
#include "arch.h"

#include <stdint.h>
#include <string.h>

// Section-relative symbols only: the image is relocated at run time, and
// an absolute symbol read PC-relative would come out shifted.
extern "C" char __tdata_start[], __tdata_end[], __tls_end[];

namespace {

// Room for the C library's few thread-local variables; init_tls checks
// that the linked image fits.
constexpr uint64_t Block_size = 1024;
alignas(16) uint8_t block[Block_size];

// Local-exec code finds a variable at the thread pointer + 16 (the control
// block) + its offset in the image; the linker script keeps the image's
// alignment at 16.
constexpr uint64_t Control_block_size = 16;

[[noreturn]] void halt()
{
  for (;;)
    asm volatile("wfe");
}

} // namespace

void init_tls()
{
  uint64_t const tdata = static_cast<uint64_t>(__tdata_end - __tdata_start);
  uint64_t const total = static_cast<uint64_t>(__tls_end - __tdata_start);
  // Nothing can be printed yet; a loader linked with more thread-local data
  // than the block holds is a build fault and stops here.
  if (total > Block_size)
    halt();
  // The rest of the block is the thread-local zeros already: the image
  // holds it as zeros, and this runs once.
  memcpy(block, __tdata_start, tdata);
  Arch::set_thread_pointer(reinterpret_cast<uint64_t>(block) - Control_block_size);
}
