package vorle;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * What the Java side answers, settable by the host's tests: a value (or none)
 * per method name, a failure per method name, and how often each was asked.
 * Methods not set answer their defaults. Thread-safe.
 */
public final class Answers {
  private static final Object NONE = new Object();
  private static final Map<String, Object> values = new ConcurrentHashMap<>();
  private static final Map<String, String> failures = new ConcurrentHashMap<>();
  private static final Map<String, AtomicInteger> calls = new ConcurrentHashMap<>();

  private Answers() {}

  public static void set(String method, String value) { values.put(method, value == null ? NONE : value); }
  public static void setLong(String method, long value) { values.put(method, value); }
  public static void setBool(String method, boolean value) { values.put(method, value); }
  /** The next calls of method throw an IllegalStateException with this message. */
  public static void fail(String method, String message) { failures.put(method, message); }
  public static int calls(String method) {
    AtomicInteger n = calls.get(method);
    return n == null ? 0 : n.get();
  }
  public static void reset() {
    values.clear();
    failures.clear();
    calls.clear();
  }

  /** Calls listener.onResult(code, data) from a new Java thread, after delayMs. */
  public static Thread deliverLater(final ResultListener listener, final int code, final String data, final long delayMs) {
    Thread t = new Thread(() -> {
      try {
        Thread.sleep(delayMs);
      } catch (InterruptedException e) {
        return;
      }
      listener.onResult(code, data);
    }, "vorle-deliver");
    t.setDaemon(true);
    t.start();
    return t;
  }

  @SuppressWarnings("unchecked")
  static <T> T answer(String method, T fallback) {
    calls.computeIfAbsent(method, k -> new AtomicInteger()).incrementAndGet();
    String failure = failures.get(method);
    if (failure != null) throw new IllegalStateException(failure);
    Object value = values.get(method);
    if (value == NONE) return null;
    return value != null ? (T) value : fallback;
  }
}
