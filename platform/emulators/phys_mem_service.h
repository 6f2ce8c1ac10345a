// PhysMemService: the PHYS_MEM_REQUEST service of an emulated video driver ("VCU1:", and
// "MSC0:" alike), serving blocks of the physical-memory arena (cehost/physical_arena.h).
//
// A driver owns one and hands it the requests of its open contexts. Blocks are recorded with
// the open context that allocated them: any context of the same driver may free a block (as
// long as pool, physical and virtual address all match), and closing a context frees what it
// still holds, so a client that goes away without freeing leaks nothing.
//
// Threads: any thread; `lock_` guards the block table.
#pragma once

#include <map>
#include <mutex>

#include "records/phys_mem_request.h"

namespace cehost::emulators {

class PhysMemService {
 public:
  // One IOCTL_PHYS_MEM_REQUEST on `context`: `in` is the caller's record (exactly 24 bytes).
  // TRUE with the answers and a nonzero result word written into it; FALSE with the result
  // word left 0 and a last error: ERROR_INVALID_PARAMETER for a malformed record, an unknown
  // command or pool, or a free that names no block of this driver; ERROR_NOT_ENOUGH_MEMORY
  // when the pool has no room.
  BOOL Serve(DWORD context, BYTE* in, DWORD in_size);

  // Frees every block `context` still holds (its last handle was closed).
  void ReleaseContext(DWORD context);

  // Bytes this driver holds for `context` (page-rounded), for tests.
  DWORD BytesHeldForTesting(DWORD context) const;

 private:
  struct Block {
    DWORD pool;
    DWORD context;
    DWORD size;
  };

  mutable std::mutex lock_;
  std::map<DWORD, Block> blocks_;  // physical address -> block; guarded by lock_
};

}  // namespace cehost::emulators
