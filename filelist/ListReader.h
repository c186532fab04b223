#pragma once
// Reads a file list's text as it streams by, straight into entries, without a tree of the whole
// document: a list of many files costs its entries and little more. It reads a document exactly as
// CFileList::Deserialize reads the tree of it (a member named twice counts by its last value, a
// non-object in "FileList" is skipped, numbers are read by their value). It differs only on text no
// JSON writer produces: trailing commas, text that is not UTF-8, control characters inside strings
// and nesting beyond kMaxListDepth are refused, the text ends at its first NUL byte, and a comment
// may stand wherever white space may.
#include <cstddef>
#include <string>

namespace filelist {

class CFileList;

constexpr std::size_t kMaxListDepth = 512;

// Fills `out`, a new list, from the text; false when the text is not such a document.
bool ReadFileListText(const std::string& whole, CFileList& out);

}  // namespace filelist
