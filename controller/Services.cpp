/*
 * Builds the controller's real services from a product's build settings, and reads the window's
 * command line into launch options. Later options overwrite earlier ones, and options that are not
 * seen keep the values they had before the call.
 */
#include "controller/Services.h"

#include <optional>
#include <utility>

#include "core/StringTable.h"
#include "core/SystemQueries.h"
#include "core/Text.h"
#include "download/WorkerMediator.h"
#include "platform/Clock.h"
#include "platform/Launch.h"
#include "platform/Utf.h"

namespace controller {

Services DefaultServices(ProductSettings product) {
  // The values follow the member order of Services. rateLimit and quickCheck keep their defaults
  // here: no cap and false.
  return Services{platform::CSettingsStore(),
                  std::move(product.fileListUrl),
                  std::move(product.publisherHost),
                  &core::GetDiskFreeBytes,
                  download::kDefaultHttpTimeoutMs,
                  &platform::TickCount32,
                  &platform::LaunchProgram,
                  &platform::OpenWithDesktop,
                  std::move(product.trust)};
}

bool ParseLaunchOptions(const std::vector<std::string>& args, LaunchOptions& options, std::u16string& problem) {
  constexpr std::string_view kLimit = "--limit-rate";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string_view value;
    if (arg == "--quick-check" || arg == "--full-check") {
      options.quickCheck = arg == "--quick-check";
      continue;
    }
    if (arg == kLimit) {
      // A separate "--limit-rate" takes the next argument. If it is the last argument, its value
      // stays empty, and the parse below rejects it.
      if (i + 1 < args.size()) value = args[++i];
    } else if (arg.substr(0, kLimit.size() + 1) == "--limit-rate=") {
      value = arg.substr(kLimit.size() + 1);
    } else {
      continue;
    }
    const std::optional<std::uint64_t> rate = core::ParseByteRate(value);
    if (!rate) {
      // The message quotes the rejected value, so the user sees exactly what was typed.
      problem = core::LoadResString(core::IDS_BAD_RATE_OPTION, platform::WidenUtf8(std::string(value)));
      return false;
    }
    options.rateLimit = *rate;
  }
  return true;
}

} // namespace controller
