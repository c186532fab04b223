// Any bytes as a file-list document: the parser never crashes, never throws, a document it refuses
// leaves the list it was given exactly as it was, and a document it takes reads as its JSON tree does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filelist/FileList.h"

namespace {

// Expires and Signed of another type than text are kept as some JSON of them, not necessarily the
// tree's spelling: only whether there is one is compared then.
bool SameKept(const std::string& read, const std::string& tree) {
  const bool styled = !tree.empty() && tree.back() == '\n';
  return styled ? !read.empty() : read == tree;
}

bool Same(const filelist::CFileList& a, const filelist::CFileList& b) {
  if (a.m_strVersion != b.m_strVersion || a.m_strURL != b.m_strURL || a.m_nTotalCount != b.m_nTotalCount ||
      a.m_nTotalSize != b.m_nTotalSize || !SameKept(a.m_strExpires, b.m_strExpires) ||
      !SameKept(a.m_strSigned, b.m_strSigned) || a.m_vecMirrors != b.m_vecMirrors ||
      a.m_vecFileInfo.size() != b.m_vecFileInfo.size())
    return false;
  for (std::size_t i = 0; i < a.m_vecFileInfo.size(); ++i) {
    const auto& x = a.m_vecFileInfo[i];
    const auto& y = b.m_vecFileInfo[i];
    if (x.Name != y.Name || x.Size != y.Size || x.CheckSum != y.CheckSum || x.Blocks.Name != y.Blocks.Name ||
        x.Blocks.Size != y.Blocks.Size || x.Blocks.CheckSum != y.Blocks.CheckSum)
      return false;
  }
  return true;
}

filelist::CFileList Given() {
  filelist::CFileList list;
  list.m_strVersion = "2017.12.27.1";
  list.m_strURL = "http://127.0.0.1/";
  list.m_nTotalCount = 1;
  list.m_nTotalSize = 5;
  list.m_vecFileInfo.push_back({"Data/a.pak", 5, "0123456789ABCDEF0123456789ABCDEF", {}});
  return list;
}

// The same document read through its whole tree (the interface's own reading, which the list's
// streaming reader replaces).
bool ReadAsTree(const std::string& text, filelist::CFileList& list) {
  try {
    return list.IJsonSerializable::DeserializeText(text);
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  filelist::CFileList list = Given();
  const filelist::CFileList before = list;
  if (!filelist::DeserializeJsonText(&list, text)) {
    if (!Same(list, before)) std::abort();  // a refused document changed the list
    return 0;
  }
  // Accepted: the entries already held stay first, and the tree of the document says the same. The
  // streaming reader may refuse more; it takes what the tree refuses only where a comment stands
  // where the tree's reader allows none (between a name and its colon, say).
  if (list.m_vecFileInfo.empty() || list.m_vecFileInfo.front().Name != "Data/a.pak") std::abort();
  filelist::CFileList tree = Given();
  if (ReadAsTree(text, tree) ? !Same(list, tree)
                             : text.find("//") == std::string::npos && text.find("/*") == std::string::npos)
    std::abort();
  return 0;
}
