// functions.h: the module functions of zelvan.parametrization.
#pragma once

#include "kit.h"

namespace zp::functions {

extern const zk::Fn get_key_recursive;
extern const zk::Fn set_key_recursive;
extern const zk::Fn add_key_recursive;
extern const zk::Fn check_string_in_params;

}  // namespace zp::functions
