#include "engine/call_export.h"

namespace ketra {

CallWord CallExport(const void* fn, const CallWord* args, size_t count, bool /*caller_cleans*/) {
  // Both conventions end with the stub resetting the stack pointer itself.
  return ketra_call_words(fn, args, count);
}

}  // namespace ketra
