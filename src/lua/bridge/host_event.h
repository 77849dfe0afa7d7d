// The bridge binds the engine's own event type (engine/event.h); this header
// keeps the short names the binding code uses.
#pragma once

#include "engine/event.h"

namespace host {
using engine::Event;
using engine::HandlerKey;
}  // namespace host
