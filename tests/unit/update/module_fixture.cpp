// Stand-ins for a broken or mismatched update module, built as shared objects of their own:
// QORVA_FIXTURE_WRONG_ABI answers every call as a module of another ABI would; without it the
// object exports no entry at all.
#include "src/update/update_module_abi.h"

#ifdef QORVA_FIXTURE_WRONG_ABI
extern "C" __attribute__((visibility("default"))) int qorva_update_module_run(const QorvaUpdateCall*) {
  return QORVA_UPDATE_WRONG_ABI;
}
#else
extern "C" __attribute__((visibility("default"))) int qorva_update_module_other(void) { return 0; }
#endif
