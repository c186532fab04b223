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
#include <unordered_map>
#include <vector>

#include "platform/Files.h"

namespace download {

struct StampEntry {
  std::string name;    // as the list has it (UTF-8)
  std::string digest;  // the listed digest the file had
  platform::FileStamp stamp;
};

class CStampRecord {
 public:
  // A file's times must be this much older than the record for its stamp to count: FAT keeps times
  // to two seconds.
  static constexpr std::int64_t kMarginNs = 2'000'000'000;

  // Reads the record at `path` for `folder` and the list of `version` with `entries` entries; false
  // (and `why`, for the log) when there is none to use.
  bool Load(std::u16string_view path, std::u16string_view folder, std::string_view version, std::size_t entries,
            std::string& why);
  // The stamp a file may be taken by: recorded for this name and digest, and safely older than the
  // record. Null when the file must be read.
  const platform::FileStamp* Trusted(std::string_view name, std::string_view digest) const;
  std::size_t Size() const { return m_entries.size(); }

  // Writes the record of `folder` for the list of `version` in one step.
  static platform::ErrorCode Save(std::u16string_view path, std::u16string_view folder, std::string_view version,
                                  const std::vector<StampEntry>& entries);

 private:
  std::unordered_map<std::string, StampEntry> m_entries;
  std::int64_t m_recordNs = 0;  // when the record was written, by the file system's clock
};

// Where the record of an install folder is kept (the program's state folder); empty when there is
// no such folder.
std::u16string StampRecordPathFor(std::u16string_view folder);

} // namespace download
