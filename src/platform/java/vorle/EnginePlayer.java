package vorle;

/** The engine's player class: it holds the running activity. */
public final class EnginePlayer {
  private EnginePlayer() {}

  public static Activity currentActivity = new Activity();
}
