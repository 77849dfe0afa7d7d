/*
 * Turns a component's runtime type into readable dotted names and labels its scene object with the
 * short one in brackets, for the singleton templates.
 */
#include "boot/base/singleton.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace singleton_detail {

std::string FullTypeName(const engine::Component& c) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(c).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(c).name();
  // The demangler allocates this buffer with malloc and the caller owns it; freeing null is
  // harmless.
  std::free(demangled);
  for (size_t pos; (pos = name.find("::")) != std::string::npos;) name.replace(pos, 2, ".");
  return name;
}

std::string ShortTypeName(const engine::Component& c) {
  std::string full = FullTypeName(c);
  size_t dot = full.rfind('.');
  return dot == std::string::npos ? full : full.substr(dot + 1);
}

void NameHolder(engine::Component& c) { c.sceneObject()->SetName("[" + ShortTypeName(c) + "]"); }

}  // namespace singleton_detail
