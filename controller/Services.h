#pragma once
// What the main window's controller takes from its surroundings: the settings store, the built-in
// addresses, free space, the clock and the starting of other programs. The program passes the real
// ones; tests pass their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/SettingsStore.h"
#include "trust/ListTrust.h"

namespace controller {

// Which thread uses each member: "window" is the window's thread; the worker gets some of them
// through its mediator; the start-up's fetch thread reads the list's address and the trust policy.
struct Services {
  platform::CSettingsStore settings;  // window
  std::u16string fileListUrl;         // start-up's fetch thread
  std::u16string publisherHost;       // window
  // Free bytes of the file system holding a folder. Window, and the worker's thread during a run.
  std::function<std::uint64_t(std::u16string_view)> freeSpace;
  std::uint32_t httpTimeoutMs;  // window (it configures the clients of both other threads)
  // The millisecond tick the progress arithmetic reads. Window, and the worker's thread during a run.
  std::function<std::uint32_t()> tick;
  // Starts a program file in a working folder; 0 or the failure's code. Window.
  std::function<platform::ErrorCode(std::u16string_view path, std::u16string_view workingDir)> launchProgram;
  // Opens an address with the desktop's browser; 0 or the failure's code. Window.
  std::function<platform::ErrorCode(std::u16string_view address)> openAddress;
  // Which file lists are trusted: the publisher's keys and the clock their expiry is judged by.
  // Start-up's fetch thread, then the window (Start judges the expiry again).
  trust::TrustPolicy trust;
  // The cap on a run's speed, bytes a second (0: none), from the command line. Window.
  std::uint64_t rateLimit = 0;
  // Files whose recorded stamp is unchanged are valid without being read. Window.
  bool quickCheck = false;
};

// What the window is started with: a launcher passes these on its command line.
struct LaunchOptions {
  std::uint64_t rateLimit = 0;  // --limit-rate RATE (or --limit-rate=RATE), in curl's spelling
  std::optional<bool> quickCheck;  // --quick-check or --full-check; unset: the build's default
};

// Reads the window's command line, without the program's name. False, with the message to show,
// when an option's value is wrong; arguments it does not know are left to others (the toolkit's).
bool ParseLaunchOptions(const std::vector<std::string>& args, LaunchOptions& options, std::u16string& problem);

// What a program is built for (its build settings): where its file list is, the host of the
// publisher's pages, the publisher keys it trusts and whether it checks by recorded stamps unless
// told otherwise.
struct ProductSettings {
  std::u16string fileListUrl;
  std::u16string publisherHost;
  trust::TrustPolicy trust;
  bool quickCheck = false;
};

// The installed program's services: the user's settings, the real clock, free space and launcher,
// with the program's own addresses and trusted keys.
Services DefaultServices(ProductSettings product);

} // namespace controller
