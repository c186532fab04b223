#pragma once
// The one commit of a file, whoever built it (one stream in place, the scheduler's part, a patch):
// its digest, taken by the checksum helper as the file was written, must be the listed one; then the
// file built beside its place takes that place. The worker posts its record once it is committed.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "checks/ConcurrentChecksum.h"
#include "transfer/Failure.h"

namespace transfer {

enum class CommitEnd {
  Placed,    // it matches the list and is in place
  Mismatch,  // whole, and not the listed file (what was built beside is removed)
  Failed,    // the failure says why (a stop among them)
};

// `built` is where the file was written (its place itself, for a stream); `hasher` has followed it.
CommitEnd CommitFile(checks::CConcurrentChecksum& hasher, std::u16string_view built, std::u16string_view place,
                     std::uint64_t size, std::u16string_view expected, const std::atomic<bool>* running,
                     std::optional<Failure>& failure);
// The same with the digest taken already (by whoever followed the file as it was written).
CommitEnd CommitFile(std::u16string_view checksum, std::u16string_view built, std::u16string_view place,
                     std::u16string_view expected, const std::atomic<bool>* running, std::optional<Failure>& failure);

} // namespace transfer
