#pragma once
// Files made from a chunk store: the release's chunk index (checked against the list), the chunks the
// install holds already (in the files of the release before, known by its index, and in the file
// being replaced, cut as the publisher cut it), and the rest fetched as ranges of the packs over the
// run's scheduler, every connection and server. The new version is made beside the old file and
// replaces it only once its whole digest matches the list; whatever cannot be had from the packs
// leaves the file to come whole, as without a store.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "chunks/ChunkIndex.h"
#include "chunks/Plan.h"
#include "filelist/FileList.h"
#include "net/HttpClient.h"
#include "platform/Utf.h"
#include "transfer/Failure.h"
#include "transfer/RangeScheduler.h"
#include "transfer/Servers.h"

namespace transfer {

// The run's chunk store: the index and what the install holds of it.
class CChunkStore {
 public:
  // Fetches and reads the listed index; the failure to log when there is none to use (the run goes
  // on without), or a stop.
  std::optional<Failure> Load(const filelist::BlockIndexInfo& listed, net::CHttpClient& client, CServerSet& servers,
                              const std::atomic<bool>& running);
  // Learns the files of the release an earlier index describes that are in `folder` at their sizes.
  void LearnEarlier(std::string_view earlierIndex, std::u16string_view folder);
  // Learns a file of this release that is in place and valid.
  void Learn(const std::string& name, std::u16string_view path);
  // Cuts the file at path and learns its chunks (an old version about to be replaced).
  void Cut(std::u16string_view path) { m_local.AddFile(path); }

  const chunks::ChunkIndex& Index() const { return m_index; }
  const std::string& Bytes() const { return m_bytes; }
  const chunks::FileChunks* FileOf(const std::string& name) const;
  // A pack's name on the servers: the index lies in the store's folder "index", the packs' names
  // are relative to the store's folder.
  std::u16string PackName(const chunks::Pack& pack) const { return m_storeFolder + platform::WidenUtf8(pack.name); }
  chunks::CLocalChunks& Local() { return m_local; }
  const chunks::CLocalChunks& Local() const { return m_local; }

 private:
  chunks::ChunkIndex m_index;
  std::string m_bytes;  // the index as fetched, kept for the next release
  std::u16string m_storeFolder;  // with its final "/", or empty
  std::unordered_map<std::string, std::uint32_t> m_byName;
  chunks::CLocalChunks m_local{chunks::ChunkSizes::ForAverage(chunks::kDefaultAverage)};
};

enum class ChunkEnd { Built, NotBuilt, Stopped, Failed };

// A file planned ahead of its turn. When the install holds none of its chunks, it is also made ahead,
// on the scheduler's own thread once its ranges are in: `made` says how that went (read by the
// worker once the scheduler says the job is done).
struct ChunkAhead {
  struct Made {
    enum class End { Pending, Made, Stopped, BadPack, Failed };
    End end = End::Pending;
    std::u16string checksum;        // Made: the new file's digest
    platform::ErrorCode code = 0;   // Failed: on the new file
    std::string problem;            // BadPack: why
  };
  chunks::FilePlan plan;
  std::shared_ptr<Made> made;       // null: made in its turn
};

struct ChunkJob {
  std::u16string localPath;
  std::uint64_t size = 0;
  std::u16string expected;     // the listed digest
  const chunks::FileChunks* file = nullptr;
  std::uint64_t freeSpace = 0;
};

struct ChunkResult {
  ChunkEnd end = ChunkEnd::NotBuilt;
  std::optional<Failure> failure;  // for Failed
  std::uint64_t reused = 0;        // bytes of the file the install held
  std::uint64_t fetched = 0;       // bytes asked of the packs
  bool storeFailed = false;        // the packs failed (not this file's trouble): the run goes on without
};

class CChunkBuilder {
 public:
  // Told the file's bytes at hand, and those the install held, about every 100 ms while the packs'
  // ranges come (the caller records the scheduler's parts meanwhile); `force` at the end. False: no
  // memory for the record, which fails the file.
  using Progress = std::function<bool(bool force, std::uint64_t atHand, std::uint64_t kept)>;

  // `ahead`: the plan its file's ranges were asked for with ahead of its turn (SubmitAhead), if any.
  CChunkBuilder(ChunkJob job, CChunkStore& store, CRangeScheduler& scheduler, CRangeScheduler::Key key, const std::atomic<bool>& running, Progress progress,
                std::optional<ChunkAhead> ahead = std::nullopt);
  ChunkResult Run();

  // A file that is not there at all, ahead of its turn: planned from what the install holds now, its
  // ranges handed to the scheduler as the entry `key` (and the file made there when it needs nothing
  // of the install). None when there is nothing to ask for, or the scheduler could not take it (the
  // file goes as usual in its turn).
  static std::optional<ChunkAhead> SubmitAhead(const ChunkJob& job, const CChunkStore& store,
                                               CRangeScheduler& scheduler, CRangeScheduler::Key key,
                                               const std::atomic<bool>& running);

 private:
  ChunkEnd Build();
  ChunkEnd Failed(const Failure& failure);
  // Hands the plan's ranges to the scheduler, one after another in the slice file.
  static std::optional<Failure> Submit(const chunks::FilePlan& plan, const CChunkStore& store,
                                       const std::u16string& localPath, CRangeScheduler& scheduler,
                                       CRangeScheduler::Key key,
                                       std::function<void(std::string& memory)> whenWhole = {});
  // Waits for the submitted ranges; none once they are all in (`held`: the part in memory, if it is).
  std::optional<ChunkEnd> WaitForRanges(const chunks::FilePlan& plan, std::string* held);
  // A file made ahead: its end in its turn.
  ChunkEnd CommitMadeAhead(const chunks::FilePlan& plan, const ChunkAhead::Made& made);
  // The new file, whole, takes its place when its digest is the listed one.
  ChunkEnd Commit(const chunks::FilePlan& plan, const std::u16string& checksum);
  // Waits for the submitted ranges, then unpacks them into the new file; how the build ended when it
  // ends here.
  std::optional<ChunkEnd> FetchRanges(const chunks::FilePlan& plan, platform::CFileHandle& out);

  ChunkJob m_job;
  CChunkStore& m_store;
  CRangeScheduler& m_scheduler;
  CRangeScheduler::Key m_key;
  const std::atomic<bool>& m_running;
  Progress m_progress;
  ChunkResult m_result;
  std::optional<ChunkAhead> m_ahead;
  std::u16string m_buildPath;  // the new version, beside the old file
  std::u16string m_slicePath;  // the packs' ranges as fetched
};

} // namespace transfer
