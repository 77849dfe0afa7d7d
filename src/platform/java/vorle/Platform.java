package vorle;

import java.io.File;
import java.io.IOException;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Locale;

/**
 * The application's device bridge: static methods the host calls through JNI.
 * Each answers from the running JVM unless the host's tests set an answer
 * (Answers). Text results may be none.
 */
public final class Platform {
  private Platform() {}

  /** The application's writable data folder, which the disk figures measure; the host passes it. */
  private static volatile String dataFolder = System.getProperty("user.dir");

  public static void setDataFolder(String folder) { dataFolder = folder; }

  /**
   * Tells the host that the configuration changed, so it asks again for what it keeps
   * (locale, country, language); registered by the host's device bridge. Any thread.
   */
  static native void configurationChanged();

  /** Bytes of the regular files below the folder (links not followed); 0 when it is missing. */
  private static long sizeBelow(String folder) {
    Path root = Paths.get(folder);
    if (!Files.isDirectory(root)) return 0;
    final long[] total = {0};
    try {
      Files.walkFileTree(root, new SimpleFileVisitor<Path>() {
        @Override
        public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) {
          if (attrs.isRegularFile()) total[0] += attrs.size();
          return FileVisitResult.CONTINUE;
        }

        @Override
        public FileVisitResult visitFileFailed(Path file, IOException e) {
          return FileVisitResult.CONTINUE;  // an unreadable entry counts for nothing
        }
      });
    } catch (IOException e) {
      // What was counted before the failure stands.
    }
    return total[0];
  }

  public static String getLocale() { return Answers.answer("getLocale", Locale.getDefault().toString()); }
  public static String getCountry() { return Answers.answer("getCountry", Locale.getDefault().getCountry()); }
  public static String getMCC() { return Answers.answer("getMCC", ""); }
  public static String getMNC() { return Answers.answer("getMNC", ""); }
  public static String getOSVersion() { return Answers.answer("getOSVersion", System.getProperty("os.version")); }
  /** Limited ad tracking reports the zero identifier. */
  public static String getGoogleAdid() { return Answers.answer("getGoogleAdid", "00000000-0000-0000-0000-000000000000"); }
  /** Phones no longer reveal their hardware address; they report this fixed one. */
  public static String getMA() { return Answers.answer("getMA", "02:00:00:00:00:00"); }
  public static boolean hasNotch() { return Answers.answer("hasNotch", false); }
  public static String getLanguage() {
    Locale l = Locale.getDefault();
    return Answers.answer("getLanguage", l.getCountry().isEmpty() ? l.getLanguage() : l.getLanguage() + "_" + l.getCountry());
  }
  public static String getPushToken() { return Answers.answer("getPushToken", ""); }
  public static void openAppSettings() { Answers.answer("openAppSettings", null); }
  public static boolean isAppInstalled(String packageName) {
    return Answers.answer("isAppInstalled:" + packageName, Answers.answer("isAppInstalled", false));
  }
  /** Bytes of Java heap in use. */
  public static long getMemoryUsed() {
    Runtime r = Runtime.getRuntime();
    return Answers.answer("getMemoryUsed", r.totalMemory() - r.freeMemory());
  }
  public static long getRemainingDiskSpaceInBytes() {
    return Answers.answer("getRemainingDiskSpaceInBytes", new File(dataFolder).getUsableSpace());
  }
  public static long getTotalDiskSpaceInBytes() {
    return Answers.answer("getTotalDiskSpaceInBytes", new File(dataFolder).getTotalSpace());
  }
  public static long getAppDataSize() { return Answers.answer("getAppDataSize", sizeBelow(dataFolder)); }
  public static void launchReviewFLow() { Answers.answer("launchReviewFLow", null); }
  public static boolean isNotificationsEnabled() { return Answers.answer("isNotificationsEnabled", true); }
  /** The application's meta-data value of this name, or none. */
  public static String getMetaValue(Activity activity, String name) {
    return Answers.answer("getMetaValue", activity == null ? null : activity.metaData(name));
  }
}
