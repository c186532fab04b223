/*
 * DecideEntry judges one list entry from its local file's attributes. It checks them in a fixed
 * order: missing, not a regular file, unreadable size, shorter, longer, then digest. Each outcome
 * carries the log level and format the caller prints. ShouldPatch can then turn a fetch or resume
 * into a patch. PlanEntry runs both steps and maps the result to the plan kind that the run, the
 * install check and the count of remaining work all share.
 */
#include "download/EntryDecision.h"

#include "checks/Md5.h"

namespace download {

using checks::CHECKSUM_STOPPED;
using core::LOG_ERROR;
using core::LOG_INFO;
using core::LOG_WARNING;
using namespace platform;

namespace {

// Only the action and log fields are set: resumeFrom, code and logWithCode keep their defaults (0,
// 0, false) unless the caller sets them after.
EntryDecision Make(EntryAction action, std::uint16_t level, std::u16string_view format) {
  EntryDecision decision;
  decision.action = action;
  decision.logLevel = level;
  decision.logFormat = format;
  return decision;
}

} // namespace

EntryDecision DecideEntry(const LocalFileState& local, std::uint64_t listedSize, std::u16string_view listedChecksum,
                          bool sentWholeBefore, const std::function<ErrorCode(std::u16string&)>& checksum) {
  // An empty format means no log line: a missing file is the ordinary case for a first install.
  if (!local.exists) return Make(EntryAction::Download, LOG_INFO, {});
  if (!local.regular) {
    // A folder, FIFO or device where the file belongs: never read, write or remove it.
    EntryDecision refuse =
        Make(EntryAction::Refuse, LOG_ERROR, u"local path is not a regular file so download stop - (%ld)");
    refuse.logWithCode = true;
    refuse.code = ERROR_ACCESS_DENIED;
    return refuse;
  }
  // Reached only for an existing regular file, so the size is the one attribute left that can
  // fail.
  if (local.sizeError != ERROR_SUCCESS)
    return Make(EntryAction::Download, LOG_ERROR, u"failed to get file size so re-download");
  // Example: listed 1000 bytes, local 400, not sent whole before: Resume with resumeFrom 400, so
  // the request asks for bytes 400 onward.
  if (local.size < listedSize && !sentWholeBefore) {
    EntryDecision resume = Make(EntryAction::Resume, LOG_INFO, u"file download relay mode");
    resume.resumeFrom = local.size;
    return resume;
  }
  // The server sent this file whole a moment ago: resuming it would only ask past its end.
  if (local.size < listedSize) return Make(EntryAction::Download, LOG_WARNING, u"local file is smaller so re-download");
  // A longer file cannot be a prefix of the listed one, so nothing of it is kept.
  if (local.size > listedSize) return Make(EntryAction::Download, LOG_WARNING, u"local file is bigger so re-download");
  std::u16string text;
  // The digest is computed only here, when the sizes agree exactly, since it is the one step that
  // reads the whole file.
  const ErrorCode code = checksum(text);
  // A stop during the checksum: the run ends before any transfer.
  if (code == CHECKSUM_STOPPED) return Make(EntryAction::Download, LOG_INFO, {});
  if (code != ERROR_SUCCESS) {
    EntryDecision failed = Make(EntryAction::Download, LOG_ERROR, u"failed to get file checksum so re-download - (%ld)");
    failed.logWithCode = true;
    failed.code = code;
    return failed;
  }
  // The comparison is by code units, so the digest text must be in the same letter case as the
  // list's.
  if (text == listedChecksum) return Make(EntryAction::Verified, LOG_INFO, u"file checksum is valid so download skip");
  return Make(EntryAction::Download, LOG_WARNING, u"invalid file checksum so re-download");
}

bool ShouldPatch(const EntryDecision& decision, const LocalFileState& local, bool listedIndex, bool sentWholeBefore,
                 bool helperNamesFree) {
  // Verified and Refuse never patch: only entries that would transfer bytes can have them replaced
  // by a patch.
  const bool fetching = decision.action == EntryAction::Download || decision.action == EntryAction::Resume;
  // size > 0 requires an old file with bytes the patch can reuse.
  return listedIndex && fetching && local.exists && local.regular && local.sizeError == 0 && local.size > 0 &&
         !sentWholeBefore && helperNamesFree;
}

EntryPlan PlanEntry(const LocalFileState& local, std::uint64_t listedSize, std::u16string_view listedChecksum,
                    bool listedIndex, bool sentWholeBefore, bool helperNamesFree,
                    const std::function<ErrorCode(std::u16string&)>& checksum) {
  EntryPlan plan;
  plan.decision = DecideEntry(local, listedSize, listedChecksum, sentWholeBefore, checksum);
  // Each of the four actions has its own plan kind, so kind is always set before the patch test.
  switch (plan.decision.action) {
    case EntryAction::Verified: plan.kind = EntryPlanKind::Valid; break;
    case EntryAction::Refuse: plan.kind = EntryPlanKind::Blocked; break;
    case EntryAction::Resume: plan.kind = EntryPlanKind::Resume; break;
    case EntryAction::Download: plan.kind = EntryPlanKind::Fetch; break;
  }
  // ShouldPatch is true only for Fetch or Resume decisions, so Valid and Blocked are never
  // overridden.
  if (ShouldPatch(plan.decision, local, listedIndex, sentWholeBefore, helperNamesFree)) plan.kind = EntryPlanKind::Patch;
  return plan;
}

} // namespace download
