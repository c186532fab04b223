/*
 * Finishes a file: its digest must equal the listed one, and then the file built beside its place
 * is moved into that place. The hasher overload turns a stopped digest into a stop and any other
 * code into a checksum failure, then hands the digest text to the second overload.
 */
#include "transfer/Commit.h"

#include <string>

#include "platform/Files.h"

namespace transfer {

using namespace platform;

CommitEnd CommitFile(checks::CConcurrentChecksum& hasher, std::u16string_view built, std::u16string_view place,
                     std::uint64_t size, std::u16string_view expected, const std::atomic<bool>* running,
                     std::optional<Failure>& failure) {
  std::u16string checksum;
  if (const ErrorCode code = hasher.Finish(size, checksum); code != ERROR_SUCCESS) {
    failure = code == checks::CHECKSUM_STOPPED ? Failure::Stop() : Failure::Checksum(code);
    return CommitEnd::Failed;
  }
  return CommitFile(checksum, built, place, expected, running, failure);
}

CommitEnd CommitFile(std::u16string_view checksum, std::u16string_view built, std::u16string_view place,
                     std::u16string_view expected, const std::atomic<bool>* running, std::optional<Failure>& failure) {
  if (checksum != expected) {
    // A stream written straight into its place is left there on a mismatch; only a copy built
    // beside it is removed.
    if (built != place) RemoveFile(built);
    return CommitEnd::Mismatch;
  }
  if (built == place) return CommitEnd::Placed;
  // A code of ERROR_OPERATION_ABORTED becomes a stop through Failure::Create; any other code
  // becomes a Create failure that names the place.
  if (const ErrorCode code = ReplaceFileWhenFree(place, built, running); code != ERROR_SUCCESS) {
    failure = Failure::Create(code, place);
    return CommitEnd::Failed;
  }
  return CommitEnd::Placed;
}

} // namespace transfer
