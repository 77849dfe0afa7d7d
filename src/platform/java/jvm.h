// The process's Java virtual machine, reached through JNI.
// Thread: any. The JVM is created once per process, on first use, through the
// invocation API, with the application's jar (vorle.*) on its class path;
// each thread that uses it is attached on first use (as a daemon, so it never
// holds the process open) and detached when it ends.
// Failure: a JVM that cannot be created, a missing class, method or field and
// a Java exception all become JavaError, thrown to the caller; the pending
// Java exception is cleared first, so the JVM stays usable.
#pragma once

#include <jni.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace platform::java {

class JavaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The class path the JVM starts with: TEMBRA_JAVA_CLASSPATH from the
// environment, else the setting "java.class_path", else the jar the build made.
std::string ClassPath();

// The calling thread's environment; creates the JVM or attaches the thread as needed.
JNIEnv* Env();

// Throws JavaError with the pending exception's text ("java.lang.X: message"),
// after clearing it; `what` names the call that failed.
void ThrowIfPending(JNIEnv* env, const std::string& what);

// A global reference, deleted with the object.
class GlobalRef {
 public:
  GlobalRef() = default;
  GlobalRef(JNIEnv* env, jobject local);  // takes a new global reference to local
  ~GlobalRef();
  GlobalRef(GlobalRef&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
  GlobalRef& operator=(GlobalRef&& other) noexcept;
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;
  jobject get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  jobject ref_ = nullptr;
};

// A local reference, deleted at the end of the scope.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject get() const { return ref_; }

 private:
  JNIEnv* env_;
  jobject ref_;
};

// The class by its JNI name ("vorle/Platform"), as a global reference.
GlobalRef FindClass(JNIEnv* env, const char* name);

// Java text to UTF-8 (none stays none); UTF-8 to a new local Java string.
std::optional<std::string> ToString(JNIEnv* env, jstring text);
jstring NewString(JNIEnv* env, const std::string& text);

}  // namespace platform::java
