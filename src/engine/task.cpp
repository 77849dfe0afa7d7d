/*
 * Logs the exception that ended an unawaited task, rethrowing it to recover its type; e must not
 * be null.
 */
#include "engine/task.h"

#include "engine/debug.h"

namespace engine {

void LogUnobservedTaskException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    Debug::LogException(ex);
  } catch (...) {
    Debug::LogError("a task ended by an unknown exception");
  }
}

}  // namespace engine
