package vorle;

/** The host's side of the platform sign-in, implemented by the host through a proxy. */
public interface IHostGoogleSignIn {
  void OnSignInCallback(boolean ret, String uniqueId, String fullName, String email, String message);
}
