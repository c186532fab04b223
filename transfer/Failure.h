#pragma once
// A failed step of a run or of the list's fetch as a value: what kind of trouble it is, the step that
// failed, its code and the file it concerns. Whoever meets it returns it; one table (Failure.cpp)
// words each step for the log and the user, and only the run's end and the list's fetch say it, so
// a request that another server can still answer fails quietly.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Log.h"
#include "platform/ErrorCodes.h"

namespace net {
class CHttpClient;
}

namespace transfer {

enum class FailureKind {
  Stopped,   // the user stopped the run: nothing to report
  Server,    // the server answered, but not with what was asked (a status, a wrong length, a bad list)
  Network,   // no answer, or the answer broke off (refused, reset, timed out)
  Local,     // this machine's trouble: a file that cannot be made or written, no memory, no room
  Mismatch,  // a file arrived whole and is not the one the list describes
};

// The step that failed, which decides the words: one row each in the table.
enum class FailureStep {
  // A file's bytes.
  Connect,            // asking for a file
  Receive,            // reading a file's body into it
  Write,              // writing a file built here (a patch)
  Create,             // creating or opening a file
  Record,             // handing a record to the window (no memory)
  Checksum,           // taking the digest of a file that arrived
  SizeCheck,          // reading the size of a file that arrived
  Mismatch,           // every try of a file arrived and did not match
  // The run's own.
  Servers,            // the list's servers are unusable
  Folder,             // the install folder cannot be made
  FolderInUse,        // another run brings files into the install folder now
  EntryMissing,       // the list counts more entries than it has
  NoSpace,            // the disk cannot hold what the list still needs
  InvalidName,        // a listed name that would reach outside the install folder
  NameClash,          // two listed names this system takes as one file (or as a file and a folder)
  TooLargeForFolder,  // an entry of 4 GiB or more for a folder on FAT
  NotAFile,           // something that is not a file where an entry's file belongs
  // The list's fetch at start-up.
  ListDownload,       // the list could not be fetched
  ListTooLarge,       // the answer is too large to be a list
  SignatureDownload,  // its signature could not be fetched
  SignatureAbsent,    // it has none (or one far too large to be one)
  SignatureInvalid,   // no built-in key signed it
  SigningTime,        // its signing time cannot be read
  RolledBack,         // it is older than one taken before
  ExpiryMissing,      // a signed list without an expiry
  ExpiryInvalid,
  Expired,
  ListUnreadable,     // not a list
  ListCount,          // its count differs from its entries
  Version,            // made for another version of the program
  ListWebPage,        // a web page (a network's sign-in page) answered in the list's place
  // Setbacks a run or the start-up goes on after: a warning in the log, the file fetched another way.
  SigningTimeNotSaved,  // the newest signing time could not be kept for the next start
  LockNotHeld,          // the install folder's run lock could not be taken (the run goes on without)
  RecordNotSaved,       // the quick check's record could not be written
  SizeAgain,            // a transfer arrived at the wrong size: fetched again
  ChecksumAgain,        // a transfer arrived with the wrong digest: fetched again
  PatchNoRoom,          // no room beside the old file for the patched one: fetched whole
  PatchIndex,           // the block index could not be fetched: fetched whole
  PatchIndexMismatch,   // the block index speaks of another file
  PatchOldUnreadable,   // the old file could not be read
  PatchMismatch,        // the patched file did not match
  PatchNoRanges,        // no server takes ranges
  PatchOldChanged,      // the old file changed while it was read
  ChunkIndex,           // the chunk index could not be fetched: files come whole
  ChunkIndexMismatch,   // the chunk index is not the one the list vouches for
  ChunkFetch,           // the packs did not give a file's chunks: fetched whole
  ChunkBad,             // a pack's bytes are not the chunks the index names (detail): fetched whole
  ChunkMismatch,        // the file made from chunks did not match
};

struct Failure {
  FailureKind kind = FailureKind::Network;
  FailureStep step = FailureStep::Connect;
  platform::ErrorCode code = 0;   // a Windows or WinINet code, or the refused HTTP status
  std::int32_t status = 0;        // the HTTP status the server answered, if any
  std::u16string path;            // the local file it concerns, if any
  std::int32_t count = 0;         // a number the log line shows, for the steps that show one
  std::u16string detail;          // a text the log line shows, for the steps that show one

  static Failure Stop() { return Of(FailureKind::Stopped, FailureStep::Connect); }
  // The client's request failed: a refused status is the server's, anything else the network's.
  static Failure Connect(const net::CHttpClient& client);
  // The server answered with something that is not the file asked for.
  static Failure BadAnswer(std::int32_t status = 0);
  // Reading a body failed: a code below WinINet's range is the local file's (it names the path).
  static Failure Receive(platform::ErrorCode code, std::u16string_view localPath);
  static Failure Write(platform::ErrorCode code, std::u16string_view path);
  static Failure Create(platform::ErrorCode code, std::u16string_view path);
  static Failure NoRecord() { return Of(FailureKind::Local, FailureStep::Record); }
  static Failure Checksum(platform::ErrorCode code) { return Of(FailureKind::Local, FailureStep::Checksum, code); }
  // A step of the run or the list's fetch, of the kind its row in the table gives.
  static Failure At(FailureStep step, platform::ErrorCode code = 0, std::u16string_view path = {});
  static Failure Of(FailureKind kind, FailureStep step, platform::ErrorCode code = 0, std::u16string_view path = {}) {
    Failure failure;
    failure.kind = kind;
    failure.step = step;
    failure.code = code;
    failure.path = std::u16string(path);
    return failure;
  }
  Failure& WithCount(std::int32_t n) {
    count = n;
    return *this;
  }
  Failure& WithDetail(std::u16string_view text) {
    detail = std::u16string(text);
    return *this;
  }

  bool Stopped() const { return kind == FailureKind::Stopped; }
  // Another server may well answer what this one did not.
  bool ServerOrNetwork() const { return kind == FailureKind::Server || kind == FailureKind::Network; }
  // 503 or 429: the server wants fewer requests.
  bool Busy() const { return status == 503 || status == 429; }
};

// What a log line of a failure shows after its text.
enum class FailureLogArg { None, Code, Count, Detail };
// The place a message names before its code: none, the file, or the folder the file is in.
enum class FailurePlace { None, File, Folder };

// How a failure reads: the log line's level and format (empty: no line), what its one conversion
// shows, the message's string id, whether the message shows the code, and whether it is an error
// (a message that is not one, such as a newer version, is shown as information).
struct FailureWords {
  core::LogLevel logLevel = core::LOG_ERROR;
  std::u16string_view logFormat;
  FailureLogArg logArg = FailureLogArg::None;
  unsigned messageId = 0;
  bool messageWithCode = false;
  bool error = true;
  FailurePlace place = FailurePlace::None;
};
FailureWords WordsOf(const Failure& failure);
// The failure's log line as it is written (empty when it has none).
std::u16string LogLineOf(const Failure& failure);
// Writes the failure's log line, if it has one, at its row's level.
void LogFailure(const Failure& failure);
// The message the user reads.
std::u16string MessageOf(const Failure& failure);

} // namespace transfer
