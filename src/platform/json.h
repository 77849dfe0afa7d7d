// Reading JSON documents from text that may come from anywhere (delivery
// hosts, servers, files on the device). Thread: any; pure functions.
//
// Every reader of the host parses through ParseJson: it never recurses, so no
// input can exhaust the stack, and it refuses containers nested deeper than
// kMaxJsonDepth. Code that walks a parsed document recursively (writing it
// back as text, copying values) may rely on that bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace platform {

// Far deeper than any file of ours nests, shallow enough for a recursive walk.
constexpr int kMaxJsonDepth = 256;

struct JsonParseResult {
  bool ok = false;
  size_t offset = 0;     // where the reader stopped, when !ok
  std::string message;   // what went wrong and where, when !ok

  explicit operator bool() const { return ok; }
};

enum class JsonText {
  Any,        // bytes inside strings are taken as they are
  ValidUtf8,  // a string that is not valid UTF-8 is a parse error
};

// Parses the whole of `text` into `doc`. On failure `doc` is null and the
// result says why.
JsonParseResult ParseJson(std::string_view text, rapidjson::Document& doc, JsonText encoding = JsonText::Any);

}  // namespace platform
