// Counts the program's C++ heap allocations (operator new replaced in
// allocation_counter.cpp, linked into a benchmark). Thread: any.
#pragma once

namespace bench {
long CppAllocations();
}  // namespace bench
