/*
 * Turns a failed step into a log line and a message for the user, using one table with a row for
 * each FailureStep, and builds failures whose kind follows from their codes. The factories fill in
 * kind, step, code and path, and At takes the kind from the step's row. WordsOf copies a row, then
 * swaps the message for a full disk, a file held by another program, a refused folder or a
 * certificate error. LogLineOf, LogFailure and MessageOf all read through WordsOf, so each of them
 * sees those swaps.
 */
#include "transfer/Failure.h"

#include <array>

#include "core/Format.h"
#include "core/StringTable.h"
#include "net/HttpClient.h"

namespace transfer {

using namespace platform;

namespace {

// A step's words: the log level, a printf-style format with one argument at most, the message's
// string id, whether the code follows the message, and whether the message is an error.
struct Row {
  // Must equal the row's index in kRows, which InStepOrder checks.
  FailureStep step;
  FailureKind kind;  // the kind of a failure made by Failure::At
  core::LogLevel level;
  // Empty for the rows that write no log line (Record, NotAFile).
  std::u16string_view logFormat;
  // What the format's one conversion shows: nothing, the code, the count or the detail text.
  FailureLogArg logArg;
  // Zero in the setback rows, whose message is never shown.
  unsigned messageId;
  bool messageWithCode;
  // False shows the message as information, as for Version and the setbacks.
  bool error;
};

using Arg = FailureLogArg;
using Kind = FailureKind;
using Step = FailureStep;
// Short names that keep each row of the table on few lines.
constexpr core::LogLevel E = core::LOG_ERROR;
constexpr core::LogLevel W = core::LOG_WARNING;

// Every failure's words, in the order of FailureStep.
constexpr std::array<Row, 48> kRows = {{
    {Step::Connect, Kind::Network, E, u"failed to connect server - (%ld)", Arg::Code, core::IDS_CANNOT_REACH_SERVER, true, true},
    {Step::Receive, Kind::Network, E, u"failed to download file - (%ld)", Arg::Code, core::IDS_NETWORK_UNSTABLE, true, true},
    {Step::Write, Kind::Local, E, u"failed to download file - (%ld)", Arg::Code, core::IDS_FILE_CREATE_FAILED, true, true},
    {Step::Create, Kind::Local, E, u"failed to create(open) file - (%ld)", Arg::Code, core::IDS_FILE_CREATE_FAILED, true, true},
    {Step::Record, Kind::Local, E, u"", Arg::None, core::IDS_NO_MEMORY_MESSAGE, false, true},
    {Step::Checksum, Kind::Local, E, u"(100%%) failed to get file checksum - (%ld)", Arg::Code, core::IDS_CHECKSUM_FAILED, false, true},
    {Step::SizeCheck, Kind::Local, E, u"(100%%) failed to check file size", Arg::None, core::IDS_FILE_SIZE_FAILED, false, true},
    {Step::Mismatch, Kind::Mismatch, E, u"(100%%) file does not match the file list so download stop - (%d)", Arg::Count,
     core::IDS_FILE_MISMATCH, false, true},
    {Step::Servers, Kind::Server, E, u"file list servers are invalid - %s", Arg::Detail, core::IDS_INVALID_FILE_LIST, false, true},
    {Step::Folder, Kind::Local, E, u"download sub directory create is failed", Arg::None, core::IDS_FOLDER_CREATE_FAILED, false, true},
    {Step::FolderInUse, Kind::Local, E, u"install folder is in use by another download", Arg::None, core::IDS_FOLDER_IN_USE,
     false, true},
    {Step::EntryMissing, Kind::Server, E, u"file list entry is missing - (%d)", Arg::Count, core::IDS_INVALID_FILE_LIST, false, true},
    {Step::NoSpace, Kind::Local, E, u"insufficient free space in disk", Arg::None, core::IDS_INSUFFICIENT_SPACE, false, true},
    {Step::InvalidName, Kind::Server, E, u"invalid file name so download stop - (%ld)", Arg::Code, core::IDS_FILE_CREATE_FAILED, true, true},
    {Step::NameClash, Kind::Server, E, u"file list names one file twice - %s", Arg::Detail, core::IDS_INVALID_FILE_LIST, false,
     true},
    {Step::TooLargeForFolder, Kind::Local, E, u"file is too large for the install folder's file system - %s", Arg::Detail,
     core::IDS_FILE_CREATE_FAILED, true, true},
    // The entry's decision has said its own line already.
    {Step::NotAFile, Kind::Local, E, u"", Arg::None, core::IDS_FILE_CREATE_FAILED, true, true},
    {Step::ListDownload, Kind::Network, E, u"file list download is failed - (%ld)", Arg::Code, core::IDS_CANNOT_REACH_SERVER, true, true},
    {Step::ListTooLarge, Kind::Server, E, u"file list download is failed - (%ld)", Arg::Code, core::IDS_INVALID_FILE_LIST, false, true},
    {Step::SignatureDownload, Kind::Network, E, u"file list signature download is failed - (%ld)", Arg::Code,
     core::IDS_CANNOT_REACH_SERVER, true, true},
    {Step::SignatureAbsent, Kind::Server, E, u"file list signature download is failed - (%ld)", Arg::Code,
     core::IDS_LIST_NOT_SIGNED, false, true},
    {Step::SignatureInvalid, Kind::Server, E, u"file list signature is not valid", Arg::None, core::IDS_LIST_NOT_SIGNED, false, true},
    {Step::SigningTime, Kind::Server, E, u"file list signing time is invalid", Arg::None, core::IDS_INVALID_FILE_LIST, false, true},
    {Step::RolledBack, Kind::Server, E, u"file list is older than the one accepted before", Arg::None, core::IDS_LIST_ROLLED_BACK,
     false, true},
    {Step::ExpiryMissing, Kind::Server, E, u"file list expiry is missing", Arg::None, core::IDS_INVALID_FILE_LIST, false, true},
    {Step::ExpiryInvalid, Kind::Server, E, u"file list expiry is invalid", Arg::None, core::IDS_INVALID_FILE_LIST, false, true},
    {Step::Expired, Kind::Server, E, u"file list is expired", Arg::None, core::IDS_LIST_EXPIRED, false, true},
    {Step::ListUnreadable, Kind::Server, E, u"file list deserialize is failed", Arg::None, core::IDS_INVALID_FILE_LIST, false, true},
    {Step::ListCount, Kind::Server, E, u"file list count is not same as its entries - (%d)", Arg::Count, core::IDS_INVALID_FILE_LIST,
     false, true},
    {Step::Version, Kind::Server, E, u"version is not same so you need re-download on homepage", Arg::None, core::IDS_NEW_VERSION,
     false, false},
    {Step::ListWebPage, Kind::Server, W, u"file list is a web page - %s", Arg::Detail, core::IDS_LIST_WEB_PAGE, false, true},
    // Setbacks: a warning, and the run goes on (their message is never shown).
    {Step::SigningTimeNotSaved, Kind::Local, W, u"file list signing time is not saved - (%ld)", Arg::Code, 0, false, false},
    {Step::LockNotHeld, Kind::Local, W, u"install folder lock is not held - (%ld)", Arg::Code, 0, false, false},
    {Step::RecordNotSaved, Kind::Local, W, u"quick check record is not saved - (%ld)", Arg::Code, 0, false, false},
    {Step::SizeAgain, Kind::Mismatch, W, u"(100%%) invalid file size so re-download", Arg::None, 0, false, false},
    {Step::ChecksumAgain, Kind::Mismatch, W, u"(100%%) invalid file checksum so re-download", Arg::None, 0, false, false},
    {Step::PatchNoRoom, Kind::Local, W, u"not enough free space to patch so re-download", Arg::None, 0, false, false},
    {Step::PatchIndex, Kind::Network, W, u"failed to get block index so re-download - (%ld)", Arg::Code, 0, false, false},
    {Step::PatchIndexMismatch, Kind::Server, W, u"block index does not match the file list so re-download", Arg::None, 0,
     false, false},
    {Step::PatchOldUnreadable, Kind::Local, W, u"failed to read local file so re-download - (%ld)", Arg::Code, 0, false,
     false},
    {Step::PatchMismatch, Kind::Mismatch, W, u"(100%%) patched file checksum is invalid so re-download", Arg::None, 0, false,
     false},
    {Step::PatchNoRanges, Kind::Server, W, u"server does not take ranges so re-download", Arg::None, 0, false, false},
    {Step::PatchOldChanged, Kind::Local, W, u"local file changed while patching so re-download", Arg::None, 0, false, false},
    {Step::ChunkIndex, Kind::Network, W, u"failed to get chunk index - (%ld)", Arg::Code, 0, false, false},
    {Step::ChunkIndexMismatch, Kind::Server, W, u"chunk index does not match the file list", Arg::None, 0, false, false},
    {Step::ChunkFetch, Kind::Network, W, u"failed to get chunks so re-download - (%ld)", Arg::Code, 0, false, false},
    {Step::ChunkBad, Kind::Server, W, u"chunk pack is invalid so re-download - %s", Arg::Detail, 0, false, false},
    {Step::ChunkMismatch, Kind::Mismatch, W, u"(100%%) file made from chunks is invalid so re-download", Arg::None, 0,
     false, false},
}};

// Holds at compile time that row i is step i and that the table ends at ChunkMismatch, the last
// step. A step added without its row, or a row out of order, fails the build.
constexpr bool InStepOrder() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<std::size_t>(kRows[i].step) != i) return false;
  return kRows.size() == static_cast<std::size_t>(FailureStep::ChunkMismatch) + 1;
}
static_assert(InStepOrder(), "one row for each step, in the order of FailureStep");

// Indexes without a bound check, which rests on the assertion above.
const Row& RowOf(FailureStep step) { return kRows[static_cast<std::size_t>(step)]; }

} // namespace

// A failed request. The status counts only when the client reports no error of its own, and any
// status makes it the server's failure. For example, a 404 with no client error gives status 404
// and kind Server, while a timeout gives status 0 and kind Network.
Failure Failure::Connect(const net::CHttpClient& client) {
  Failure failure;
  failure.step = FailureStep::Connect;
  failure.status = client.LastError() == ERROR_SUCCESS ? client.StatusCode() : 0;
  failure.kind = failure.status != 0 ? FailureKind::Server : FailureKind::Network;
  failure.code = client.FailureCode();
  return failure;
}

// Kept at the Connect step, so it reads with that row's words, with a fixed invalid-response code
// and the given status, which is 0 by default.
Failure Failure::BadAnswer(std::int32_t status) {
  Failure failure;
  failure.kind = FailureKind::Server;
  failure.step = FailureStep::Connect;
  failure.code = ERROR_HTTP_INVALID_SERVER_RESPONSE;
  failure.status = status;
  return failure;
}

// The kind is chosen from the code's range while the step stays Receive, so WordsOf can still give
// a local disk-full or held-file code its own message.
Failure Failure::Receive(ErrorCode code, std::u16string_view localPath) {
  Failure failure;
  failure.step = FailureStep::Receive;
  failure.code = code;
  // The file's own trouble (a write that failed) names the file; the network's has no path.
  if (code < ERROR_INTERNET_OUT_OF_HANDLES) {
    failure.kind = FailureKind::Local;
    failure.path = std::u16string(localPath);
  } else {
    // Within WinINet's range only the invalid-response code is the server's; every other code is
    // the network's.
    failure.kind = code == ERROR_HTTP_INVALID_SERVER_RESPONSE ? FailureKind::Server : FailureKind::Network;
  }
  return failure;
}

// A stop while a file was waited for (another program held it) is a stop, never the file's failure.
Failure Failure::Write(ErrorCode code, std::u16string_view path) {
  return code == ERROR_OPERATION_ABORTED ? Stop() : Of(FailureKind::Local, FailureStep::Write, code, path);
}

// As with Write, an aborted wait for the file becomes a stop, which writes no log line.
Failure Failure::Create(ErrorCode code, std::u16string_view path) {
  return code == ERROR_OPERATION_ABORTED ? Stop() : Of(FailureKind::Local, FailureStep::Create, code, path);
}

// The kind comes from the step's row: At(FailureStep::Expired) is a Server failure, and
// At(FailureStep::NoSpace) is a Local one.
Failure Failure::At(FailureStep step, ErrorCode code, std::u16string_view path) {
  return Of(RowOf(step).kind, step, code, path);
}

// Starts from the step's row and applies at most one override, checked in order. The place stays
// None unless a file or folder message is chosen.
FailureWords WordsOf(const Failure& failure) {
  const Row& row = RowOf(failure.step);
  FailureWords words{row.level, row.logFormat, row.logArg, row.messageId, row.messageWithCode, row.error};
  // Only a Local failure at one of the three file steps can blame a file or a folder; a Receive
  // failure of Network kind never does.
  const bool onDisk = failure.kind == FailureKind::Local &&
                      (failure.step == FailureStep::Receive || failure.step == FailureStep::Write ||
                       failure.step == FailureStep::Create);
  // A full disk is no network trouble, whatever step met it: say so.
  if ((failure.step == FailureStep::Receive || failure.step == FailureStep::Write) && failure.code == ERROR_DISK_FULL) {
    // Receive's row names a network message and Write's a file message; a full disk replaces
    // either one with the space message, shown without a code.
    words.messageId = core::IDS_INSUFFICIENT_SPACE;
    words.messageWithCode = false;
  } else if (onDisk && !failure.path.empty() &&
             (failure.code == ERROR_SHARING_VIOLATION || failure.code == ERROR_LOCK_VIOLATION)) {
    // Another program (most often the game itself) holds the file.
    words.messageId = core::IDS_FILE_IN_USE;
    // MessageOf then puts the file's full path before the code.
    words.place = FailurePlace::File;
  } else if (onDisk && !failure.path.empty() &&
             (failure.code == ERROR_ACCESS_DENIED || failure.code == ERROR_WRITE_PROTECT)) {
    // The folder refuses this program: its permissions, the system's protection of folders, or a
    // disk that takes no writing.
    words.messageId = core::IDS_FOLDER_PROTECTED;
    // MessageOf cuts the path at its last slash or backslash, so the message names the folder.
    words.place = FailurePlace::Folder;
  } else if (words.messageWithCode && failure.code == ERROR_INTERNET_SEC_CERT_DATE_INVALID) {
    // Reached only when the row's message shows a code, so the list and signature rows without one
    // keep their own words.
    words.messageId = core::IDS_CERT_DATE_INVALID;  // most often the computer's clock
  } else if (words.messageWithCode && failure.code == ERROR_INTERNET_SEC_CERT_CN_INVALID) {
    words.messageId = core::IDS_CERT_NAME_INVALID;  // most often a network that intercepts connections
  }
  return words;
}

// Formats the same line that LogFailure writes, filling the row's one conversion. For example,
// Mismatch's row shows the count, so WithCount(3) fills its %d.
std::u16string LogLineOf(const Failure& failure) {
  const FailureWords words = WordsOf(failure);
  // A stop yields no line, even though Stop's step, Connect, has a format.
  if (failure.Stopped() || words.logFormat.empty()) return {};
  switch (words.logArg) {
    case FailureLogArg::None: return core::FormatArgs(words.logFormat, {});
    case FailureLogArg::Code: return core::Format(words.logFormat, failure.code);
    case FailureLogArg::Count: return core::Format(words.logFormat, failure.count);
    case FailureLogArg::Detail: return core::Format(words.logFormat, failure.detail);
  }
  // Reached only if logArg holds a value outside the enum.
  return {};
}

void LogFailure(const Failure& failure) {
  const FailureWords words = WordsOf(failure);
  // The same rule as LogLineOf, so a stop, or a row with an empty format, writes nothing.
  if (failure.Stopped() || words.logFormat.empty()) return;
  switch (words.logArg) {
    case FailureLogArg::None: core::theLog.Write(words.logLevel, words.logFormat); break;
    case FailureLogArg::Code: core::theLog.Write(words.logLevel, words.logFormat, failure.code); break;
    case FailureLogArg::Count: core::theLog.Write(words.logLevel, words.logFormat, failure.count); break;
    case FailureLogArg::Detail: core::theLog.Write(words.logLevel, words.logFormat, failure.detail); break;
  }
}

// A file or folder message gets the place and then the code; any other message gets the code only
// when its row, or an override, says so.
std::u16string MessageOf(const Failure& failure) {
  const FailureWords words = WordsOf(failure);
  if (words.place != FailurePlace::None) {
    std::u16string place = failure.path;
    // For example, C:\Game\data\a.pak becomes C:\Game\data; a path without a separator finds npos
    // and is kept whole.
    if (words.place == FailurePlace::Folder) place = place.substr(0, place.find_last_of(u"/\\"));
    return core::LoadResString(words.messageId, place, failure.code);
  }
  return words.messageWithCode ? core::LoadResString(words.messageId, failure.code) : core::LoadResString(words.messageId);
}

} // namespace transfer
