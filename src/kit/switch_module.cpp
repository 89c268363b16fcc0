// switch_module.cpp: zelvan._fast_paths, the run-time switch over the fast paths of every module of the
// process (ZELVAN_KIT_FAST_PATHS=0 turns them off before the first module is imported).
#include "internal.h"

namespace {

void body(zk::ModuleBuilder& m) { m.add_function(zk::fast_paths_switch); }

zk::ModuleRecord record{"_fast_paths", "zelvan._fast_paths", body};

}  // namespace

ZK_MODULE_INIT(_fast_paths, record)
