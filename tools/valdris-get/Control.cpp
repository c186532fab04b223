#include "Control.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <map>

#include "core/Text.h"
#include "filelist/FileList.h"

namespace valdrisget {

namespace {

// A line named in a message: its start, as far as it can be shown on one line.
std::string Shown(std::string_view line) {
  constexpr std::size_t kShown = 80;
  // Cut before a character's continuation bytes, never inside a character: the JSON line that
  // echoes it stays UTF-8.
  std::size_t cut = std::min(kShown, line.size());
  while (cut < line.size() && cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  std::string shown;
  for (const char c : line.substr(0, cut)) shown.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  return line.size() > cut ? shown + "..." : shown;
}

ControlCommand Bad(std::string problem) {
  ControlCommand command;
  command.problem = std::move(problem);
  return command;
}

} // namespace

ControlCommand ParseControlLine(std::string_view line) {
  std::map<std::string, std::string> members;
  if (!filelist::ReadTextMembers(line, members) || members.count("command") == 0)
    return Bad("not a command: " + Shown(line));
  const std::string& name = members["command"];
  ControlCommand command;
  if (name == "pause") command.kind = ControlCommand::Kind::Pause;
  else if (name == "resume") command.kind = ControlCommand::Kind::Resume;
  else if (name == "stop") command.kind = ControlCommand::Kind::Stop;
  else if (name == "limit-rate") {
    const auto rate = members.find("rate");
    const std::optional<std::uint64_t> parsed =
        rate != members.end() ? core::ParseByteRate(rate->second) : std::optional<std::uint64_t>();
    if (!parsed) return Bad("limit-rate takes a rate such as \"500K\", \"2M\" or \"0\": " + Shown(line));
    command.kind = ControlCommand::Kind::LimitRate;
    command.rate = *parsed;
  } else {
    return Bad("unknown command: " + Shown(line));
  }
  return command;
}

CControlInput::CControlInput() : m_shared(std::make_shared<Shared>()) {
  // The reader waits on the input for as long as it is open; it is not joined (a launcher may keep
  // the input open after the run ended), and holds nothing of the program's but the queue.
  std::thread([shared = m_shared] {
    std::string line;
    bool tooLong = false;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
      if (c != '\n') {
        if (line.size() < kLongestLine) line.push_back(static_cast<char>(c));
        else tooLong = true;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ControlCommand command = tooLong ? Bad("a line longer than " + std::to_string(kLongestLine) + " bytes: " + Shown(line))
                                       : ParseControlLine(line);
      if (!line.empty() || tooLong) {
        std::unique_lock<std::mutex> hold(shared->lock);
        shared->taken.wait(hold, [&shared] { return shared->commands.size() < kMostWaiting; });
        shared->commands.push_back(std::move(command));
      }
      line.clear();
      tooLong = false;
    }
  }).detach();
}

std::optional<ControlCommand> CControlInput::Next() {
  std::optional<ControlCommand> command;
  {
    const std::lock_guard<std::mutex> hold(m_shared->lock);
    if (m_shared->commands.empty()) return std::nullopt;
    command = std::move(m_shared->commands.front());
    m_shared->commands.pop_front();
  }
  m_shared->taken.notify_one();
  return command;
}

} // namespace valdrisget
