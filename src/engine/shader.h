// Shaders by name and the global shader parameters (engine/material.h).
#pragma once

#include "engine/material.h"
