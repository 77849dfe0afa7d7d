// Names the calling thread for debuggers and tools. Linux keeps at most 15
// characters, so longer names are cut ("NetworkClient Thread" shows as
// "NetworkClient T"). Thread: the calling thread only.
#pragma once

#include <string_view>

namespace NetLib {
void SetCurrentThreadName(std::string_view name) noexcept;
}
