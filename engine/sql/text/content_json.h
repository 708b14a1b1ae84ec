// The JSON value tree of a generic serialised form: the tree a JSON
// serialiser builds from a type's derived serialisation. Syntax values,
// statements and definition parts take their JSON form this way, so the
// names, fields and variant order are written once, by the form writers.
#pragma once

#include <string>

#include "platform/result.h"

namespace qlr::platform {
class Content;
}
namespace qlr::json {
class Value;
}

namespace qlr::engine::sql {

// Structs become objects of their fields in order (a newtype its content, a
// tuple an array, a unit struct null); an enum variant without payload is
// its name, one with a payload an object with the variant name as its one
// key; options are null or their content; bytes are arrays of integers;
// non-finite floats are null. Fails only where JSON has no form: a map key
// that is not text, a character or an integer ("key must be a string"), an
// integer beyond 64 bits ("number out of range").
[[nodiscard]] Result<json::Value, std::string> content_json(const platform::Content& c);

}  // namespace qlr::engine::sql
