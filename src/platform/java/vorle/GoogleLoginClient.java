package vorle;

/**
 * Signs in with the platform's account service. Each login answers once,
 * from a Java thread of its own ("vorle-signin"), through the host's
 * callback. What the account service answers is set by the host's tests
 * through Answers: "GoogleLoginClient.login" is "signed_in" (the default),
 * "cancelled", "no_email" or "error:<text>"; "GoogleLoginClient.uniqueId",
 * ".fullName" and ".email" name the account; "GoogleLoginClient.delayMs"
 * delays the answer.
 */
public class GoogleLoginClient {
  private final Activity activity;
  private final IHostGoogleSignIn host;
  private volatile boolean signedIn;

  public GoogleLoginClient(Activity activity, IHostGoogleSignIn host) {
    if (host == null) throw new IllegalArgumentException("no host callback");
    this.activity = activity;
    this.host = host;
  }

  public void login() {
    final String outcome = Answers.answer("GoogleLoginClient.login", "signed_in");
    final String uniqueId = Answers.answer("GoogleLoginClient.uniqueId", "112233445566778899000");
    final String fullName = Answers.answer("GoogleLoginClient.fullName", "Stand-In Player");
    final String email = Answers.answer("GoogleLoginClient.email", "player@example.com");
    final long delayMs = Answers.answer("GoogleLoginClient.delayMs", 5L);
    Thread t = new Thread(() -> {
      try {
        Thread.sleep(delayMs);
      } catch (InterruptedException e) {
        return;
      }
      answer(outcome, uniqueId, fullName, email);
    }, "vorle-signin");
    t.setDaemon(true);
    t.start();
  }

  private void answer(String outcome, String uniqueId, String fullName, String email) {
    if (activity == null) {
      host.OnSignInCallback(false, "", "", "", "no running activity");
    } else if (outcome.equals("signed_in")) {
      signedIn = true;
      host.OnSignInCallback(true, uniqueId, fullName, email, "signInResult:success");
    } else if (outcome.equals("no_email")) {
      signedIn = true;
      host.OnSignInCallback(true, uniqueId, fullName, "", "signInResult:success");
    } else if (outcome.equals("cancelled")) {
      host.OnSignInCallback(false, "", "", "", "signInResult:failed code=12501");
    } else {
      String text = outcome.startsWith("error:") ? outcome.substring(6) : outcome;
      host.OnSignInCallback(false, "", "", "", "signInResult:failed " + text);
    }
  }

  public void logout() {
    Answers.answer("GoogleLoginClient.logout", null);
    signedIn = false;
  }

  public boolean isSignedIn() { return signedIn; }
}
