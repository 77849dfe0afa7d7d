// The scripts handed to the Lua host: content-catalog key -> plain script bytes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

using ScriptMap = std::unordered_map<std::string, std::vector<uint8_t>>;
