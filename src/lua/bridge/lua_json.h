// The "rapidjson" module for scripts: JSON text <-> Lua values over RapidJSON.
// Thread: the thread that runs the interpreter.
//   encode(value [, options]) -> text | nil, message
//       options: pretty (bool), sort_keys (bool), empty_table_as_array (bool)
//   decode(text) -> value | nil, message
//   load(path) -> value | nil, message
//   dump(value, path [, options]) -> true | nil, message
//   null                 the JSON null (a light userdata; decoded nulls are it)
//   object(t), array(t)  mark a table (or a new one) as an object / an array
//   isobject(t), isarray(t)
// Decoded objects and arrays carry their kind, so an empty one encodes back
// as it came. A table without a mark is an array when all its keys are
// positive integers (holes become null) and it is not excessively sparse
// (largest key above both 10 and twice the number of values), otherwise an
// object; an empty one is an object unless empty_table_as_array is set. JSON integers become Lua integers (those
// beyond 64 bits become floats), other numbers the nearest float; a number
// beyond the largest double is a decode error. Floats are written in the
// shortest form that reads back as the same float, so every finite one
// survives decode(encode(x)). Both directions refuse nesting deeper than
// 1000 containers, so whatever decodes encodes again. Invalid UTF-8 in a
// string is written as U+FFFD so the output is always valid JSON; decoding
// keeps a string's bytes as they are. Failures never raise: they return nil
// and a message.
#pragma once

#include <lua.hpp>

namespace lua {

// The module's loader (for package.preload["rapidjson"]); pushes the module table.
int OpenJsonModule(lua_State* L);

}  // namespace lua
