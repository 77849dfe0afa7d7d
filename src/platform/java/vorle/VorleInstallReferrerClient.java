package vorle;

/**
 * Fetches the store's install referrer and answers once per start, from a
 * Java thread of its own ("vorle-referrer"). The code is the store service's
 * response: 0 OK, 1 service unavailable, 2 feature not supported, -1 service
 * disconnected. The host's tests set the answer through Answers:
 * "VorleInstallReferrerClient.code", ".data", ".delayMs".
 */
public class VorleInstallReferrerClient {
  private final IHostInstallReferrer host;

  public VorleInstallReferrerClient(Activity activity, IHostInstallReferrer host) {
    if (host == null) throw new IllegalArgumentException("no host callback");
    this.host = host;
  }

  public void start() {
    final int code = (int) (long) Answers.answer("VorleInstallReferrerClient.code", 0L);
    final String data = Answers.answer("VorleInstallReferrerClient.data", "utm_source=google-play&utm_medium=organic");
    final long delayMs = Answers.answer("VorleInstallReferrerClient.delayMs", 5L);
    Thread t = new Thread(() -> {
      try {
        Thread.sleep(delayMs);
      } catch (InterruptedException e) {
        return;
      }
      host.onReceive(code, code == 0 ? data : "");
    }, "vorle-referrer");
    t.setDaemon(true);
    t.start();
  }
}
