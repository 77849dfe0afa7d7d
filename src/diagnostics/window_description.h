// What the error monitor needs of the force-restart window it opens: the
// window's component, which belongs to start-up, takes the text key of its
// description. The monitor finds it on the loaded window by this type.
// Thread: main thread.
#pragma once

#include <string>

class WindowDescription {
 public:
  virtual ~WindowDescription() = default;
  virtual void SetDescText(const std::string& descKey) = 0;
};
