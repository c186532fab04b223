#pragma once
// Takes the MD5 of the files the worker will look at next, on a thread of its own: in list order, a
// bounded way ahead of the worker, and only for files whose size matches the list, so that checking
// a large install goes at the disk's pace while the worker logs and decides. The worker takes each
// digest in the entry's turn; one for a file that changed since (another size or time of its last
// change) is not given, and the worker reads the file again itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checks/EntryLooks.h"
#include "checks/LocalFiles.h"
#include "checks/StampRecord.h"
#include "filelist/FileList.h"
#include "platform/ErrorCodes.h"

namespace checks {

class CCheckAhead {
 public:
  // Entries from `first` on, below `folder`, as the run's looks found their files; `running` is the
  // worker's flag (a wait in Take ends with it). The list and the looks outlive the reader and do
  // not change meanwhile. With a record (the quick check), a file whose looked-at stamp it trusts is
  // given its listed digest without being opened.
  CCheckAhead(const filelist::CFileList& list, std::u16string folder, std::uint32_t first,
              const std::atomic<bool>* running, const CEntryLooks& looks, const CStampRecord* record = nullptr);
  // Ends the reader at once (a digest under way is abandoned) and joins it.
  ~CCheckAhead();
  CCheckAhead(const CCheckAhead&) = delete;
  CCheckAhead& operator=(const CCheckAhead&) = delete;

  // The worker is at entry `index`: the reader skips what is behind it and may go on ahead of it.
  void Turn(std::uint32_t index);
  // The digest taken ahead of entry `index`'s file when the file is still of that size and change
  // stamp; waits while the reader is at the entry. False when there is none to give.
  // `byStamp`, when given, says whether the record's stamp stood for the reading.
  bool Take(std::uint32_t index, std::uint64_t size, std::uint64_t changed, std::u16string& checksum,
            platform::ErrorCode& code, bool* byStamp = nullptr);
  // The files found with their listed digest (read, or taken by their stamp), with the stamp each had
  // when it was read, and those the run placed itself: what the next record holds, in list order.
  // Handed over once, at the run's end.
  std::vector<StampEntry> TakeVerified();
  // An entry the run placed itself (fetched or patched and matching the list), with the stamp it has.
  void Record(std::uint32_t index, const platform::FileStamp& stamp);

  // Whether helper files of a run (a part, its record, a patch) were beside entry `index`'s file when
  // its digest was taken; false when none was taken.
  bool Leftovers(std::uint32_t index);

  // How far ahead of the worker the reader goes: entries, and bytes of the files it read.
  // (Room for what it reads while the worker adds up what the list still needs, before the first.)
  static constexpr std::uint32_t kMaxEntries = 4096;
  static constexpr std::uint64_t kMaxBytes = 64 * 1024 * 1024;
  // Held back, the reader goes on once this many entries have room again.
  static constexpr std::uint32_t kResumeEntries = 1024;

 private:
  struct Result {
    std::uint32_t index = 0;
    bool read = false;  // a digest was taken (the file had the listed size)
    bool leftovers = false;  // a run's helper files were beside it
    bool byStamp = false;    // the record's stamp stood for the reading
    std::uint64_t size = 0;
    std::uint64_t changed = 0;
    platform::ErrorCode code = 0;
    std::u16string checksum;
  };
  void Read();
  // Whether the reader may take entry `index` now, at most `room` entries ahead (m_mutex held).
  bool MayRead(std::uint32_t index, std::uint32_t room) const;

  const filelist::CFileList& m_list;
  const std::u16string m_strFolder;
  const std::atomic<bool>* m_pWorkerRunning;
  const CEntryLooks& m_looks;
  const CStampRecord* m_pRecord;
  std::vector<StampEntry> m_verified;  // guarded by m_mutex
  std::atomic<bool> m_bRunning{true};  // the reader's own: cleared to end it
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint32_t m_nTurn = 0;     // the worker's entry
  std::uint32_t m_nReading = 0;  // the entry the reader is at (or will take next)
  bool m_bDone = false;          // the reader has ended
  bool m_bReaderWaiting = false;  // the reader waits for room ahead
  bool m_bWorkerWaiting = false;  // the worker waits for a digest
  std::deque<Result> m_results;  // in index order, none behind the worker's entry
  std::uint64_t m_nResultBytes = 0;    // of the files read for m_results
  std::vector<unsigned char> m_block;  // the reader's buffer, kept from file to file
  // Helper files found beside the files read (the reader's thread alone).
  CHelperFiles m_helpers;
  std::thread m_thread;
};

}  // namespace checks
