package vorle;

/** The host's side of the install-referrer client, implemented by the host through a proxy. */
public interface IHostInstallReferrer {
  void onReceive(int code, String data);
}
