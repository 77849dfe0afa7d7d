package vorle;

import java.util.HashMap;
import java.util.Map;

/** The running activity: the intent that started it and the application's meta-data. */
public class Activity {
  private final Map<String, String> metaData = new HashMap<>();

  public Activity() { metaData.put("pendra.log.enable", "true"); }

  /** Started from a link when Answers has "intent.data"; from the launcher otherwise. */
  public Intent getIntent() { return new Intent(Answers.answer("intent.data", null)); }

  public String metaData(String name) { return metaData.get(name); }

  /** The device's configuration (its locale among others) changed while the application runs. */
  public void onConfigurationChanged() { Platform.configurationChanged(); }
}
