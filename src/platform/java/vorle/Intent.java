package vorle;

/** What started the activity; its data string is none for a launcher start. */
public class Intent {
  private final String data;

  public Intent(String data) { this.data = data; }

  public String getDataString() { return data; }
}
