package vorle;

/** A callback with a response code and its data, implemented by the host through a proxy. */
public interface ResultListener {
  void onResult(int code, String data);
}
