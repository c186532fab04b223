#pragma once
// Commands a launcher sends to a run on standard input (--control=stdin): one JSON object a line,
// {"command":"pause"}, {"command":"resume"}, {"command":"limit-rate","rate":"2M"}, {"command":"stop"}.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace valdrisget {

struct ControlCommand {
  enum class Kind { Pause, Resume, LimitRate, Stop, Bad };
  Kind kind = Kind::Bad;
  std::uint64_t rate = 0;  // LimitRate: bytes a second, 0 for none
  std::string problem;     // Bad: what is wrong with the line
};

// The command of one line (without its end).
ControlCommand ParseControlLine(std::string_view line);

// Reads standard input on a thread of its own, line by line; the run takes the commands when it
// looks. A line longer than kLongestLine is one bad command; the end of the input ends the reading
// and changes nothing else. No more than kMostWaiting commands wait to be taken: beyond them the
// reader reads no further until the run takes one, so a flood of input costs no memory.
class CControlInput {
 public:
  static constexpr std::size_t kLongestLine = 4096;
  static constexpr std::size_t kMostWaiting = 64;
  CControlInput();
  std::optional<ControlCommand> Next();

 private:
  // Shared with the reader, which may still wait on the input when the program ends.
  struct Shared {
    std::mutex lock;
    std::condition_variable taken;
    std::deque<ControlCommand> commands;
  };
  std::shared_ptr<Shared> m_shared;
};

} // namespace valdrisget
