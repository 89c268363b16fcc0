// classes.h: the declarations of zelvan.external.grasshopper, created in this order by module.cpp.
#pragma once

#include "kit.h"

namespace zgh::classes {

// data_trees.cpp: Grasshopper data trees and the conversion of input parameters into them
extern const zk::ClassDef private_DataTree;
extern const zk::Fn index_of_branch;
extern const zk::Fn convert_dict_to_gh_trees;

// analysis.cpp: the analysis on a Grasshopper worker
extern const zk::ClassDef GrasshopperAnalysis;

}  // namespace zgh::classes
