// helpers.cpp: enumeration bodies and compiled output patterns (see helpers.h).
#include "helpers.h"

#include <cstring>

namespace zpb {

using namespace zk;

void fill_enum_body(Scope& scope, const char* qualname, const EnumMember* members, std::size_t count,
                    bool pair_values) {
    const char* dot = std::strrchr(qualname, '.');
    if (dot != nullptr) scope.set_local("__qualname__", py::str(qualname));
    py::dict annotations;
    scope.set_local("__annotations__", annotations);
    py::object annotation = steal(PyUnicode_FromFormat("'%s'", qualname));
    for (std::size_t i = 0; i < count; ++i) {
        const EnumMember& m = members[i];
        py::object value = py::int_(m.number);
        if (pair_values) value = py::make_tuple(value, py::str(m.text));
        scope.set_local(m.name, value);
        annotations[m.name] = annotation;
    }
}

py::object compile_pattern(Scope& scope, const char* text, const char* flag) {
    py::object re = scope.global("re");
    if (flag == nullptr) return re.attr("compile")(py::str(text));
    return re.attr("compile")(py::str(text), re.attr(flag));
}

}  // namespace zpb
