package vorle;

import java.lang.ref.Cleaner;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;

/**
 * The one invocation handler behind every proxy the host makes: each call of
 * an interface method goes to the host's handler registered under handle.
 * Object's own methods answer here, by identity. When the proxy is collected,
 * the host's handler is released.
 */
public final class NativeInvocationHandler implements InvocationHandler {
  private static final Cleaner cleaner = Cleaner.create();
  private final long handle;

  private NativeInvocationHandler(long handle) { this.handle = handle; }

  public static Object newProxy(Class<?> iface, long handle) {
    NativeInvocationHandler h = new NativeInvocationHandler(handle);
    Object proxy = Proxy.newProxyInstance(iface.getClassLoader(), new Class<?>[] {iface}, h);
    cleaner.register(proxy, () -> release(handle));
    return proxy;
  }

  @Override
  public Object invoke(Object proxy, Method method, Object[] args) throws Throwable {
    if (method.getDeclaringClass() == Object.class) {
      switch (method.getName()) {
        case "equals": return proxy == args[0];
        case "hashCode": return System.identityHashCode(proxy);
        default: return method.getDeclaringClass().getName() + "$Proxy@" + Long.toHexString(handle);
      }
    }
    return invokeNative(handle, method.getName(), args);
  }

  private static native Object invokeNative(long handle, String method, Object[] args);
  private static native void release(long handle);
}
