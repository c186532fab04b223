#pragma once
// The system's high-contrast theme: while it is on, the skinned controls draw in its colours (text on
// the window colour, bars in the highlight colour) instead of the skin's, which it cannot read.
#include <windows.h>

namespace winui {

bool IsHighContrast();

// Where the setting comes from: the system's (nullptr), or a query of the caller's where the system
// cannot be switched (Wine keeps no high-contrast setting).
using HighContrastQuery = bool (*)();
void SetHighContrastQuery(HighContrastQuery query);

} // namespace winui
