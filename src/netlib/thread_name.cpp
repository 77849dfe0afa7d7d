/*
 * Names the calling thread from a string view, which may lack the terminator the pthread call
 * needs.
 */
#include "netlib/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace NetLib {
void SetCurrentThreadName(std::string_view name) noexcept {
  char buf[16];
  size_t n = std::min(name.size(), sizeof(buf) - 1);
  std::memcpy(buf, name.data(), n);
  buf[n] = '\0';
  pthread_setname_np(pthread_self(), buf);
}
}  // namespace NetLib
