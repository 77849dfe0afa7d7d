// JSON text of a flat object of string members, shared by the key-value stores.
// Thread: any; pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace string_dict_json {

std::string Write(const std::map<std::string, std::string>& entries);

// The members of a JSON object whose values are all strings; none otherwise.
// A member named twice keeps its last value.
std::optional<std::map<std::string, std::string>> Read(std::string_view json);

}  // namespace string_dict_json
