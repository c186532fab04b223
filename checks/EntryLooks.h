#pragma once
// The one look at each entry's file that a run takes (what stands at its path, its size and change
// stamp), for the rest of the list at the run's start and over a few threads, as git's preload-index
// looks at a work tree. The bytes the list still needs, the check of the files ahead and each
// entry's plan all read these looks, so a valid file costs the run one query of its attributes.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "filelist/FileList.h"
#include "platform/ErrorCodes.h"

namespace checks {

struct FileLook {
  enum class Kind : std::uint8_t { NotLooked, Missing, File, Other };  // Other: a folder, FIFO or device
  Kind kind = Kind::NotLooked;
  platform::ErrorCode error = 0;  // a File whose attributes could not be read
  std::uint64_t size = 0;
  std::uint64_t changed = 0;  // platform::QueryPath's stamp
};

class CEntryLooks {
 public:
  // Looks at the files of entries [first, end of the list) below `folder`, spread over `threads`
  // threads, each taking a stretch of the list. A name that could reach outside the folder is not
  // looked at. Once `running` turns false the rest stays NotLooked.
  void Take(const filelist::CFileList& list, std::u16string_view folder, std::uint32_t first,
            const std::atomic<bool>* running, unsigned threads = kThreads);
  // The look at entry `index`; null where none was taken.
  const FileLook* Of(std::uint32_t index) const;

  // Enough to keep a disk's queue busy without crowding two cores: the looks wait on the file
  // system's metadata, not the CPU.
  static constexpr unsigned kThreads = 4;
  // Below this many entries a second thread costs more than it saves.
  static constexpr std::uint32_t kEntriesPerThread = 2048;

 private:
  std::uint32_t m_nFirst = 0;
  std::vector<FileLook> m_looks;
};

}  // namespace checks
