/*
 * Records, for each list entry from a first index on, whether its file is under the install
 * folder, with its size, error and change stamp, splitting the entries into stretches looked at by
 * parallel threads. Take fills one FileLook per entry and Of hands them out by list index. Entries
 * whose name fails conversion or IsSafeEntryName, or that a cleared running flag left unreached,
 * stay NotLooked, and Of gives null for them.
 */
#include "checks/EntryLooks.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "checks/LocalFiles.h"
#include "platform/Files.h"
#include "platform/Utf.h"

namespace checks {

namespace {

void LookAt(const filelist::CFileList& list, std::u16string_view folder, std::uint32_t from, std::uint32_t to,
            FileLook* looks, const std::atomic<bool>* running) {
  // The name and the path reuse their room from entry to entry. For a safe name the path is
  // EntryLocalPath's: the folder, then the name with the system's separator.
  std::u16string name;
  std::u16string path(folder);
  path.push_back(platform::kPathSeparator);
  const std::size_t prefix = path.size();
  for (std::uint32_t i = from; i < to; ++i) {
    // A cleared flag leaves the rest of this stretch NotLooked.
    if (running != nullptr && !running->load(std::memory_order_relaxed)) return;
    name.clear();
    if (!platform::AppendWidenedUtf8(list.m_vecFileInfo[i].Name, name) || !IsSafeEntryName(name)) continue;
    path.resize(prefix);
    for (const char16_t c : name) path.push_back(c == u'/' ? platform::kPathSeparator : c);
    // looks starts at entry from's slot, so each thread writes only its own part of m_looks.
    FileLook& look = looks[i - from];
    switch (platform::QueryPath(path, look.size, look.error, &look.changed)) {
      case platform::PathKind::Missing: look.kind = FileLook::Kind::Missing; break;
      case platform::PathKind::File: look.kind = FileLook::Kind::File; break;
      case platform::PathKind::Other: look.kind = FileLook::Kind::Other; break;
    }
  }
}

}  // namespace

void CEntryLooks::Take(const filelist::CFileList& list, std::u16string_view folder, std::uint32_t first,
                       const std::atomic<bool>* running, unsigned threads) {
  const auto count = static_cast<std::uint32_t>(list.m_vecFileInfo.size());
  m_nFirst = std::min(first, count);
  m_looks.assign(count - m_nFirst, FileLook());
  const std::uint32_t entries = count - m_nFirst;
  const unsigned used = std::clamp<unsigned>(entries / kEntriesPerThread, 1, std::max(threads, 1u));
  // Stretches of the list, one a thread; the calling thread takes the first.
  std::vector<std::thread> helpers;
  // With 10000 entries and three threads used, stretch is 3334: the caller takes the first 3334
  // past m_nFirst, the helpers 3334 to 6668 and 6668 to 10000; with no entries, the single stretch
  // of zero looks at nothing.
  const std::uint32_t stretch = (entries + used - 1) / used;
  for (unsigned t = 1; t < used; ++t) {
    const std::uint32_t from = m_nFirst + t * stretch;
    const std::uint32_t to = std::min(count, from + stretch);
    // A stretch left empty by the rounding up ends the loop.
    if (from >= to) break;
    FileLook* looks = m_looks.data() + (from - m_nFirst);
    try {
      // folder is captured as a view; the joins below keep Take from returning, and the caller's
      // string in use, until every thread is done.
      helpers.emplace_back([&list, folder, from, to, looks, running] { LookAt(list, folder, from, to, looks, running); });
    } catch (const std::system_error&) {
      LookAt(list, folder, from, to, looks, running);  // no thread to be had: looked at here
    }
  }
  LookAt(list, folder, m_nFirst, std::min(count, m_nFirst + stretch), m_looks.data(), running);
  for (std::thread& helper : helpers) helper.join();
}

const FileLook* CEntryLooks::Of(std::uint32_t index) const {
  // An index below m_nFirst or past the looks taken has nothing recorded.
  if (index < m_nFirst || index - m_nFirst >= m_looks.size()) return nullptr;
  const FileLook& look = m_looks[index - m_nFirst];
  return look.kind == FileLook::Kind::NotLooked ? nullptr : &look;
}

}  // namespace checks
