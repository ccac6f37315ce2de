// The part of an authenticated variable store in use, by one rule set for every program that
// cuts a store to it: the stand-in copying flash into its HOB, and the tool's store library.
// The records are the ones the module's conversion walks; the part then reaches at least the
// end of the last added record by the sizes it claims, since the conversion copies an added
// record by those. Freestanding, for the stand-in's image; the module does not use it.
#pragma once

#include "include/le_access.h"
#include "variable/convert_variable_store.h"
#include "variable/variable_store_layout.h"

struct UsedVariableStore {
  VariableWalk walk;
  const UINT8* stop;  // the header the walk does not visit
  UINT32 used;        // bytes from the store's start, never past `declared`
};

// Walks the store at `store`, `declared` bytes long and aligned as in flash, calling
// `visit(h)` on each header the module's walk visits, in order.
template <class Visit>
UsedVariableStore WalkUsedVariableStore(const UINT8* store, UINT32 declared, Visit visit) {
  const VariableWalk walk = BeginVariableWalk(store, store + declared);
  UINT64 used = 0;
  const UINT8* h = walk.start;
  for (; VisitsVariable(h, walk); h = NextVariable(h)) {
    visit(h);
    if (h[kAuthStateOffset] == kVariableStateAdded) {
      // The walk checked these sizes against the store before it visited the header.
      const UINT64 claimed = static_cast<UINT64>(h - store) + kAuthHeaderSize + LoadLe32(h + kAuthNameSizeOffset) +
                             LoadLe32(h + kAuthDataSizeOffset);
      used = claimed > used ? claimed : used;
    }
  }
  const UINT64 stopped = static_cast<UINT64>(h - store);
  used = stopped > used ? stopped : used;
  return {walk, h, used < declared ? static_cast<UINT32>(used) : declared};
}
