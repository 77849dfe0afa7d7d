// The host's checks of the installed settings, run before anything reads them.
// Thread: main thread, once at start. Throws platform::SettingsError naming the
// key of the first setting of the wrong type or shape; a mistyped value is
// refused rather than read as its fallback.
#pragma once

void CheckHostSettings();
