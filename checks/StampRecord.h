#pragma once
// What this program last verified in an install folder, file by file: the listed digest it found and
// the file's size and change stamp at that moment. With the quick check a file whose stamp is still
// the recorded one is valid without being read, as git's index and rsync's quick check trust a file
// whose size and times are unchanged. A stamp is trusted only when the file's last write and change
// are safely older than the record itself (a file changed in the same tick of the file system's clock
// as its check would keep its stamp): such a file is read again, and recorded anew.
//
// The record lives in the program's state folder, one per install folder, so no name in a list can
// ever be it. It is written whole and at once; one that is missing, broken, of another folder or of
// another list is not used (everything is read, as without the quick check).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filelist/FileList.h"
#include "platform/Files.h"

namespace checks {

// A list entry found with its listed digest, and the stamp its file had as it was read.
struct StampEntry {
  std::uint32_t index = 0;  // in the list
  platform::FileStamp stamp;
};

class CStampRecord {
 public:
  // A file's times must be this much older than the record for its stamp to count: FAT keeps times
  // to two seconds.
  static constexpr std::int64_t kMarginNs = 2'000'000'000;

  // Reads the record at `path` for `folder` and `list`; false (and `why`, for the log) when there is
  // none to use. Read once: what it says is kept by the list's entries, not as its text.
  bool Load(std::u16string_view path, std::u16string_view folder, const filelist::CFileList& list, std::string& why);
  // The stamp entry `index`'s file may be taken by: recorded for its name and listed digest, and
  // safely older than the record. Null when the file must be read.
  const platform::FileStamp* Trusted(std::uint32_t index) const;
  // The entries the record holds for this list.
  std::size_t Size() const { return m_nRecorded; }

  // Writes the record of `folder` for `list`, of the entries given, in one step.
  static platform::ErrorCode Save(std::u16string_view path, std::u16string_view folder,
                                  const filelist::CFileList& list, const std::vector<StampEntry>& entries);

 private:
  // By the list's index; latestNs < 0 where the record holds nothing that counts.
  std::vector<platform::FileStamp> m_stamps;
  std::size_t m_nRecorded = 0;
};

// Where the record of an install folder is kept (the program's state folder); empty when there is
// no such folder.
std::u16string StampRecordPathFor(std::u16string_view folder);
// The file a run holds, shut to everyone else, while it brings files into an install folder: one run
// per folder, whether the window or the terminal started it. Beside the record; empty without a
// state folder.
std::u16string RunLockPathFor(std::u16string_view folder);
// The chunk index of the release the last complete run brought into the folder: where the next
// release finds its chunks without reading the files. Beside the record; empty without a state folder.
std::u16string ChunkIndexPathFor(std::u16string_view folder);

} // namespace checks
