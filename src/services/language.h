// The game's languages, numbered as the language model stores them. The
// language model is their owner; the services read them (the help desk's
// language follows the game's).
#pragma once

#include <cstdint>

enum class Language : int32_t { ZH_TW = 0, EN_US = 1, ES = 2, FR = 3, DE = 4, KO = 5, JA = 6, PT = 7, IT = 8 };
