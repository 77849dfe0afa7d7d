// Registers the visual helpers' component types with their scene fields.
#pragma once

void RegisterVisualComponents();
