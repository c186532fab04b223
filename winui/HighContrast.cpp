/*
 * Reports whether high contrast is on, using the query set by SetHighContrastQuery when there is
 * one, and otherwise the system setting. If the system call fails, the answer is off.
 */
#include "winui/HighContrast.h"

#include <atomic>

namespace winui {

namespace {

std::atomic<HighContrastQuery> g_query{nullptr};

} // namespace

bool IsHighContrast() {
  if (const HighContrastQuery query = g_query.load()) return query();
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

void SetHighContrastQuery(HighContrastQuery query) { g_query = query; }

} // namespace winui
