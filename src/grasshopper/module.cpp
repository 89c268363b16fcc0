// module.cpp: the load sequence of zelvan.external.grasshopper: imports, the exported name, the data trees and
// the analysis.
#include "classes.h"

namespace zgh {

namespace {

using namespace zk;
namespace c = classes;

void body(ModuleBuilder& m) {
    m.import_module("base64");
    m.import_module("re");
    m.from_import("typing", {"Any", "cast", "List", "Dict"});
    m.from_import("taskbridge", {"TaskBridge", "_JobContent"}, 1);
    m.from_import("core", {"File"}, 2);
    py::list all;
    all.append(py::str("GrasshopperAnalysis"));
    m.set("__all__", all);

    m.add_class(c::private_DataTree);
    m.add_function(c::index_of_branch);
    m.add_function(c::convert_dict_to_gh_trees);
    m.add_class(c::GrasshopperAnalysis);
}

ModuleRecord record{"grasshopper", "zelvan.external.grasshopper", body};

}  // namespace

}  // namespace zgh

ZK_MODULE_INIT(grasshopper, zgh::record)
