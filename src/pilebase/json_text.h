// json_text.h: the model document as JSON text, written natively exactly as the standard encoder writes it.
#pragma once

#include "kit.h"

namespace zpb {

/// A new BytesIO, at position 0, holding `json.dumps(document).encode("utf-8")`, with the `json` of the
/// calling function's module: the text of the standard encoder's defaults (keys in dict order, ", " and ": ",
/// no indentation, every character outside ASCII as a \u escape, tuples as arrays, NaN and Infinity as such).
///
/// While that `json.dumps` is the json module's own, the text is written here in one pass, straight into the
/// stream block by block (so it is held once); a value the encoder's plain path does not cover (anything but
/// an exact dict with str keys, list, tuple, str, int, float, bool or None, or a container met twice on one
/// path) hands the whole document to `json.dumps`, which then writes it or raises its own error. A nesting too
/// deep for the recursion limit or the stack raises the encoder's RecursionError. Null with the error set.
zk::py::object json_document_stream(const zk::Call& c, zk::py::handle document);

}  // namespace zpb
