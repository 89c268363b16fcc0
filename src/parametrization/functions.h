// functions.h: the module functions of zelvan.parametrization.
#pragma once

#include "kit.h"

namespace zp::functions {

extern const zk::Fn get_key_recursive;
extern const zk::Fn set_key_recursive;
extern const zk::Fn add_key_recursive;
extern const zk::Fn check_string_in_params;
extern const zk::Fn serialize_params;
extern const zk::Fn deserialize_params;
extern const zk::Fn deserialize_summary;

}  // namespace zp::functions
