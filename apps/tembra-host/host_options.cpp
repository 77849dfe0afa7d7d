/*
 * Turns the host's command line into a filled options record, or into one message that says what
 * is wrong. The words are read once from left to right and written straight into the record, so
 * when an option is repeated the last one counts. Rules that join two options are checked after
 * the loop, once all words are read. The first problem ends parsing, and fields set before it keep
 * their new values.
 */
#include "host_options.h"

#include <charconv>

namespace {

// The whole text has to be the number: for "12abc" from_chars stops at the a, so r.ptr is short of
// the end and the answer is false, though out already holds 12. Callers therefore parse into a
// local and copy it only after the check. Leading spaces, a plus sign and values too large for T
// fail as well.
template <class T>
bool ParseNumber(const std::string& text, T& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

}  // namespace

std::string HostUsage() {
  return "usage: tembra-host --settings FILE [--data DIR] [--content DIR] [--entry FILE.lua]\n"
         "                   [--scene NAME] [--frames N | --seconds S] [--fixed-dt S]\n"
         "                   [--screen WxH] [--screenshot FILE.png] [--window] [--scripts DIR [--watch]]\n"
         "       tembra-host --lua-api | --lua-api-markdown | --help\n"
         "  --settings FILE       the settings file (JSON); relative folders in it are taken from its folder\n"
         "  --data DIR            the writable data folder (preferences, databases, downloads)\n"
         "  --content DIR         the content folder, instead of the settings' CONTENT_FOLDER\n"
         "  --entry FILE.lua      run this script as the entry script (headless checks)\n"
         "  --scene NAME          the built-in start scene (default Start)\n"
         "  --frames N            stop after N frames of the game; start-up, until the entry script has run,\n"
         "                        is bounded by the same limit of its own\n"
         "  --seconds S           stop after S seconds of game time, counted the same way\n"
         "  --fixed-dt S          a fixed frame time of S seconds, in (0, 1], once the game is reached\n"
         "                        (start-up waits on the network in real time)\n"
         "  --screen WxH          the screen's size in pixels (default 1080x2070)\n"
         "  --window              play in a window (scaled down to fit the display): frames drawn on the GPU,\n"
         "                        mouse, touch and keys as the game's input, sound on; closing it quits\n"
         "  --scripts DIR         read the Lua scripts from this source folder (module a.b from DIR/a/b.lua,\n"
         "                        the entry script from DIR/entry.lua) before the content catalog's\n"
         "  --watch               with --scripts: when a script there changes, restart the game's scripts;\n"
         "                        one that does not compile is shown and logged, and the game keeps running\n"
         "  --screenshot FILE     when the run ends (its limit or quit), write the screen as a PNG image\n"
         "  --lua-api             print the classes offered to scripts, with their members, as JSON\n"
         "  --lua-api-markdown    the same as a Markdown reference (docs/lua-api.md)\n"
         "  --help                print this text";
}

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop's own step passes it: with the option at 2 the value is
    // at 3 and the loop goes on at 4. The word is taken whatever it looks like, so "--frames -5"
    // reaches the range check.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.action = HostAction::Help;
    } else if (a == "--lua-api") {
      o.action = HostAction::LuaApiJson;
    } else if (a == "--lua-api-markdown") {
      o.action = HostAction::LuaApiMarkdown;
    } else if (a == "--settings") {
      if (!value(o.settingsPath)) return false;
    } else if (a == "--data") {
      if (!value(o.dataFolder)) return false;
    } else if (a == "--content") {
      if (!value(o.contentFolder)) return false;
    } else if (a == "--entry") {
      if (!value(o.entryScript)) return false;
    } else if (a == "--scene") {
      if (!value(o.startScene)) return false;
    } else if (a == "--screen") {
      if (!value(v)) return false;
      const size_t x = v.find('x');
      int w = 0, h = 0;
      // The test for a missing x must come first: npos + 1 is 0, so "1080" would otherwise be read
      // as 1080 by 1080. Of "1080x2070x3" the second part is "2070x3", which ParseNumber refuses.
      if (x == std::string::npos || !ParseNumber(v.substr(0, x), w) || !ParseNumber(v.substr(x + 1), h) || w < 1 || h < 1 ||
          w > 8192 || h > 8192)
        return error = "--screen needs a size WxH of 1 to 8192 pixels each", false;
      o.screenWidth = w;
      o.screenHeight = h;
    } else if (a == "--scripts") {
      if (!value(o.scriptsFolder)) return false;
      // An empty folder would later read as the option not given.
      if (o.scriptsFolder.empty()) return error = "--scripts needs a folder", false;
    } else if (a == "--watch") {
      o.watch = true;
    } else if (a == "--window") {
      o.window = true;
    } else if (a == "--screenshot") {
      if (!value(o.screenshotPath)) return false;
      if (o.screenshotPath.empty()) return error = "--screenshot needs a file name", false;
    } else if (a == "--frames") {
      long long n = 0;
      if (!value(v)) return false;
      // The caller casts this to an unsigned count, where a negative number would become a huge
      // limit.
      if (!ParseNumber(v, n) || n <= 0) return error = "--frames needs a positive whole number", false;
      o.frames = n;
    } else if (a == "--seconds") {
      double s = 0;
      if (!value(v)) return false;
      // from_chars also reads "nan"; since nan > 0 is false, this form refuses it, where s <= 0
      // would let it through.
      if (!ParseNumber(v, s) || !(s > 0)) return error = "--seconds needs a positive number", false;
      o.seconds = s;
    } else if (a == "--fixed-dt") {
      float s = 0;
      if (!value(v)) return false;
      if (!ParseNumber(v, s) || !(s > 0) || s > 1) return error = "--fixed-dt needs a number of seconds in (0, 1]", false;
      o.fixedDt = s;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // A print action anywhere on the line lifts this demand, but not the next one: --help with
  // --watch alone still fails.
  if (o.action == HostAction::Run && o.settingsPath.empty()) return error = "--settings FILE is required", false;
  if (o.watch && o.scriptsFolder.empty()) return error = "--watch needs --scripts DIR, the folder to watch", false;
  return true;
}
