// valdris-filelist check: a list's own rules, then a folder, a server and a signature against it.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Commands.h"
#include "FileListTool.h"
#include "blocks/BlockIndex.h"
#include "checks/LocalFiles.h"
#include "checks/Md5.h"
#include "chunks/ChunkIndex.h"
#include "core/Text.h"
#include "core/Version.h"
#include "filelist/FileList.h"
#include "net/ByteRanges.h"
#include "net/HttpClient.h"
#include "net/Url.h"
#include "platform/Utf.h"
#include "transfer/Servers.h"
#include "trust/ListTrust.h"

namespace filelisttool {

namespace {

// Checks the list's own rules without touching any file or server. Each broken rule adds one
// Problem to report, and no rule stops the others, so one bad entry can give several problems.
void CheckInvariants(const filelist::CFileList& list, Reporter& report) {
  // The max with 0 keeps a negative count from turning into a huge size_t in the cast. The second
  // test still catches a negative count when the list is empty: TotalCount -1 with 0 entries gives
  // max 0 == 0, so only the `< 0` clause reports it.
  if (static_cast<std::size_t>(std::max(list.m_nTotalCount, 0)) != list.m_vecFileInfo.size() || list.m_nTotalCount < 0)
    report.Problem("list: TotalCount is " + std::to_string(list.m_nTotalCount) + " but the list has " +
                   std::to_string(list.m_vecFileInfo.size()) + " entries");
  // Build fills TotalSize with this same sum over the entries, so a list it wrote passes here.
  std::uint64_t sum = 0;
  for (const auto& info : list.m_vecFileInfo) sum += info.Size;
  if (sum != list.m_nTotalSize)
    report.Problem("list: TotalSize is " + std::to_string(list.m_nTotalSize) + " but the entries add up to " +
                   std::to_string(sum));
  // The chunk index is optional: an empty Name means the release has no chunk store, and its Size
  // and CheckSum are not looked at.
  if (!list.m_ChunkIndex.Name.empty()) {
    if (const std::string problem = NameProblem(list.m_ChunkIndex.Name); !problem.empty())
      report.Problem("chunk index " + list.m_ChunkIndex.Name + ": " + problem);
    if (!IsUpperHexDigest(list.m_ChunkIndex.CheckSum))
      report.Problem("chunk index CheckSum \"" + list.m_ChunkIndex.CheckSum + "\" is not 32 upper-case hexadecimal digits");
  }
  // The empty test comes first so back() is never called on an empty string.
  if (list.m_strURL.empty() || list.m_strURL.back() != '/') report.Problem("list: URL \"" + list.m_strURL + "\" does not end in \"/\"");
  std::vector<std::u16string> servers;
  // ListServers fails on an unusable address. A server count short of one per mirror plus the URL
  // means a server was named twice, the same rule Build applies to --mirror.
  if (std::u16string problem; !transfer::ListServers(list, servers, problem))
    report.Problem("list: Mirrors: " + Narrow(problem));
  else if (servers.size() != list.m_vecMirrors.size() + 1)
    report.Problem("list: Mirrors: a server is named more than once");
  // The version must match the program's exactly, compared in UTF-16.
  if (platform::WidenUtf8(list.m_strVersion) != core::kProgramVersion)
    report.Problem("list: Version \"" + list.m_strVersion + "\" is not the downloader's " +
                   Narrow(std::u16string(core::kProgramVersion)));
  // seen finds exact repeats; only the first occurrence of a name goes into names, which
  // NameClashProblem judges after the loop.
  std::set<std::string> seen;
  std::vector<std::string> names;
  // An entry whose name is refused is not skipped; its digest and block index fields are still
  // checked.
  for (const auto& info : list.m_vecFileInfo) {
    if (const std::string problem = NameProblem(info.Name); !problem.empty())
      report.Problem(info.Name + ": " + problem);
    if (!seen.insert(info.Name).second) report.Problem(info.Name + ": listed more than once");
    else names.push_back(info.Name);
    if (!IsUpperHexDigest(info.CheckSum))
      report.Problem(info.Name + ": CheckSum \"" + info.CheckSum + "\" is not 32 upper-case hexadecimal digits");
    // Only entries that name a block index have one to check; Build names one only when blocks
    // were asked for and the file is at least kSmallestIndexedFile bytes.
    if (!info.Blocks.Name.empty()) {
      if (const std::string problem = NameProblem(info.Blocks.Name); !problem.empty())
        report.Problem(info.Name + ": block index " + info.Blocks.Name + ": " + problem);
      if (!IsUpperHexDigest(info.Blocks.CheckSum))
        report.Problem(info.Name + ": block index CheckSum \"" + info.Blocks.CheckSum +
                       "\" is not 32 upper-case hexadecimal digits");
    }
  }
  if (const std::string problem = NameClashProblem(names); !problem.empty()) report.Problem(problem);
}

// The bytes of an entry's block index hold what the list says of them and index the file at path.
void CheckBlockIndex(const filelist::FileInfo& info, const std::string& bytes, const std::u16string& path,
                     const std::string& where, Reporter& report) {
  // The digest is computed before any test so a mismatch message can show it.
  checks::CMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  const std::string digest = Narrow(md5.Finish());
  blocks::CBlockIndex index;
  // The chain stops at the first failure: bytes that differ from what the list says are never
  // parsed. The parsed index is only compared with the file when it also records the entry's size.
  if (bytes.size() != info.Blocks.Size || digest != info.Blocks.CheckSum) {
    report.Problem(info.Name + ": block index " + where + " has " + std::to_string(bytes.size()) + " bytes, digest " +
                   digest + "; the list says " + std::to_string(info.Blocks.Size) + ", " + info.Blocks.CheckSum);
  } else if (!index.Parse(bytes) || index.m_nFileSize != info.Size) {
    report.Problem(info.Name + ": block index " + where + " is not an index of " + std::to_string(info.Size) + " bytes");
  } else if (!path.empty()) {
    blocks::CBlockIndex actual;
    // The file is indexed again with the block size and m_lengths the stored index records, and
    // the two sets of sums must be equal.
    if (const auto code = blocks::ComputeBlockIndex(path, index.m_nBlockSize, actual, nullptr, &index.m_lengths); code != 0)
      report.Problem(info.Name + ": cannot be read (" + std::to_string(code) + ")");
    else if (actual.m_vecSums != index.m_vecSums)
      report.Problem(info.Name + ": block index " + where + " does not index the file (built from another version?)");
  }
}

// The bytes of the release's chunk index hold what the list says of them and make every file of the
// list at its size. The index read, or none when it does not hold.
std::optional<chunks::ChunkIndex> CheckChunkIndex(const filelist::CFileList& list, const std::string& bytes,
                                                  const std::string& where, Reporter& report) {
  // Used by both the folder and the server check; where names the source in each message.
  const filelist::BlockIndexInfo& listed = list.m_ChunkIndex;
  checks::CMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  const std::string digest = Narrow(md5.Finish());
  // On a size or digest mismatch nothing more is checked, and the caller gets no index, so no
  // packs of an unverified index are looked at.
  if (bytes.size() != listed.Size || digest != listed.CheckSum) {
    report.Problem("chunk index " + listed.Name + " " + where + " has " + std::to_string(bytes.size()) +
                   " bytes, digest " + digest + "; the list says " + std::to_string(listed.Size) + ", " +
                   listed.CheckSum);
    return std::nullopt;
  }
  chunks::ChunkIndex index;
  if (std::string problem; !index.Parse(bytes, problem)) {
    report.Problem("chunk index " + listed.Name + " " + where + ": " + problem);
    return std::nullopt;
  }
  // Name to size, taken from the index; emplace keeps the first when a name repeats.
  std::map<std::string, std::uint64_t> sizes;
  for (const chunks::FileChunks& file : index.files) sizes.emplace(file.name, file.size);
  // Only one direction is checked: every list entry must be in the index at its size. Index files
  // that the list does not name are not reported.
  for (const auto& info : list.m_vecFileInfo) {
    const auto found = sizes.find(info.Name);
    if (found == sizes.end()) report.Problem(info.Name + ": not in the chunk index");
    else if (found->second != info.Size)
      report.Problem(info.Name + ": the chunk index makes " + std::to_string(found->second) + " bytes of it, the list says " +
                     std::to_string(info.Size));
  }
  return index;
}

// The store's folder: the index the list names, and every pack it names whole.
void CheckChunkFolder(const filelist::CFileList& list, const std::string& folder, Reporter& report) {
  // The list's index Name already starts with kChunksFolder (Build names it so), so the index is
  // read from folder + Name, while packs are read from store + pack name.
  const std::string store = folder + "/" + kChunksFolder;
  std::string bytes;
  if (!ReadSource(folder + "/" + list.m_ChunkIndex.Name, bytes)) {
    report.Problem("chunk index " + list.m_ChunkIndex.Name + " is missing from " + folder);
    return;
  }
  const std::optional<chunks::ChunkIndex> index = CheckChunkIndex(list, bytes, "in " + folder, report);
  if (!index) return;
  // Packs are judged by size only; their contents are not read.
  for (const chunks::Pack& pack : index->packs) {
    std::uint64_t size = 0;
    if (checks::GetLocalFileSize(Widen(store + "/" + pack.name), &size) != 0)
      report.Problem("chunk pack " + pack.name + " is missing from " + store);
    else if (size != pack.size)
      report.Problem("chunk pack " + pack.name + " has " + std::to_string(size) + " bytes, the index says " +
                     std::to_string(pack.size) + " (packs are never changed once published)");
  }
}

// The index on the server, and every pack answering a request for its last byte as its size says.
void CheckChunkServer(const filelist::CFileList& list, const std::u16string& base, net::CHttpClient& client,
                      Reporter& report) {
  // The limit is the larger of the listed size and kMaxDocumentSize, so a large index can be read,
  // and an index of the wrong size is still read for CheckChunkIndex to report.
  std::string bytes;
  if (!client.ReadToMemory(base + net::EncodeUrlPath(Widen(list.m_ChunkIndex.Name)), bytes,
                           std::max(list.m_ChunkIndex.Size, net::kMaxDocumentSize))) {
    report.Problem("chunk index " + list.m_ChunkIndex.Name + ": the server answers (" +
                   std::to_string(client.FailureCode()) + ")");
    return;
  }
  const std::optional<chunks::ChunkIndex> index = CheckChunkIndex(list, bytes, "on the server", report);
  if (!index) return;
  const std::string store = std::string(kChunksFolder) + "/";
  for (const chunks::Pack& pack : index->packs) {
    // An empty pack has no last byte to ask for, and pack.size - 1 would wrap.
    if (pack.size == 0) continue;
    std::uint64_t length = 0;
    // Asking only for the last byte shows, without downloading the pack, that the server honours
    // Range and holds at least pack.size bytes: 206 with exactly 1 byte is expected.
    const bool answered = client.OpenUrl(base + net::EncodeUrlPath(Widen(store + pack.name)),
                                         net::FormatRangeHeader(pack.size - 1), length, net::kDownloaderUserAgent);
    if (!answered || client.StatusCode() != 206 || length != 1)
      report.Problem("chunk pack " + pack.name + ": a request for its last byte (" + std::to_string(pack.size - 1) +
                     ") is answered " + std::to_string(client.FailureCode()) + " with " + std::to_string(length) +
                     " bytes, not 206 with 1");
    // Each request is ended so the same client can make the next one.
    client.EndRequest();
  }
}

// Checks each entry against the folder in order: present, size, digest, then its block index.
// Problems go to report; nothing stops the loop.
void CheckFolder(const filelist::CFileList& list, const std::string& folder, Reporter& report) {
  for (const auto& info : list.m_vecFileInfo) {
    if (!NameProblem(info.Name).empty()) continue;  // never look outside the folder
    const std::u16string path = Widen(folder + "/" + info.Name);
    std::uint64_t size = 0;
    if (checks::GetLocalFileSize(path, &size) != 0) {
      report.Problem(info.Name + ": missing from " + folder);
      continue;
    }
    // A wrong size skips the digest: reading the whole file would only add a second problem for
    // the same cause.
    if (size != info.Size) {
      report.Problem(info.Name + ": local size is " + std::to_string(size) + ", the list says " + std::to_string(info.Size));
      continue;
    }
    std::u16string checksum;
    if (const auto code = checks::ComputeFileChecksum(path, nullptr, checksum); code != 0)
      report.Problem(info.Name + ": cannot be read (" + std::to_string(code) + ")");
    else if (Narrow(checksum) != info.CheckSum)
      report.Problem(info.Name + ": local digest is " + Narrow(checksum) + ", the list says " + info.CheckSum);
    // The block index is checked even when the file's digest was wrong, but not when none is named
    // or its name is refused.
    if (info.Blocks.Name.empty() || !NameProblem(info.Blocks.Name).empty()) continue;
    std::string bytes;
    if (!ReadSource(folder + "/" + info.Blocks.Name, bytes))
      report.Problem(info.Name + ": block index " + info.Blocks.Name + " is missing from " + folder);
    else
      CheckBlockIndex(info, bytes, path, "in " + folder, report);
  }
}

// One client makes all requests to this server. A problem in one step of an entry ends that entry
// early only where a later step would depend on it.
void CheckServer(const filelist::CFileList& list, const std::u16string& base, bool full, Reporter& report) {
  net::CHttpClient client;
  if (!list.m_ChunkIndex.Name.empty() && NameProblem(list.m_ChunkIndex.Name).empty())
    CheckChunkServer(list, base, client, report);
  for (const auto& info : list.m_vecFileInfo) {
    if (!NameProblem(info.Name).empty()) continue;
    const std::u16string url = base + net::EncodeUrlPath(Widen(info.Name));
    std::uint64_t length = 0;
    // A plain GET with no Range header; only its status and Content-Length are used unless full is
    // set.
    if (!client.OpenUrl(url, u"", length, net::kDownloaderUserAgent)) {
      report.Problem(info.Name + ": the server answers (" + std::to_string(client.FailureCode()) + ")");
      continue;
    }
    std::int32_t status = client.StatusCode();
    // A non-200 status is reported but the size test still runs.
    if (status != 200) report.Problem(info.Name + ": the server answers " + std::to_string(status) + " instead of 200");
    // A wrong length skips the digest, the block index and the range tests for this entry.
    if (length != info.Size) {
      report.Problem(info.Name + ": the server's Content-Length is " + std::to_string(length) + ", the list says " +
                     std::to_string(info.Size));
      continue;
    }
    if (full) {
      checks::CMd5 md5;
      bool failed = false;
      std::array<char, net::HTTP_BUFFER_SIZE> buffer{};
      for (;;) {
        std::uint32_t n = 0;
        // A failed read ends the body; its partial digest is not compared.
        if (!client.ReadBody(buffer.data(), buffer.size(), n)) {
          report.Problem(info.Name + ": the download failed (" + std::to_string(client.LastError()) + ")");
          failed = true;
          break;
        }
        if (n == 0) break;
        md5.Update(buffer.data(), n);
      }
      const std::string digest = Narrow(md5.Finish());
      if (!failed && digest != info.CheckSum)
        report.Problem(info.Name + ": the server's file has digest " + digest + ", the list says " + info.CheckSum);
    }
    if (!info.Blocks.Name.empty()) {
      std::string bytes;
      // Read even when longer than listed, so the check can say what it holds.
      if (!client.ReadToMemory(base + net::EncodeUrlPath(Widen(info.Blocks.Name)), bytes,
                               std::max(info.Blocks.Size, net::kMaxDocumentSize)))
        report.Problem(info.Name + ": block index " + info.Blocks.Name + ": the server answers (" +
                       std::to_string(client.FailureCode()) + ")");
      else
        CheckBlockIndex(info, bytes, u"", "on the server", report);
      // Patches ask for several ranges at once; a server that cannot answer them has every changed
      // file fetched whole.
      if (info.Size >= 4) {
        // The first and last byte of the file: for 1000 bytes, {0, 1} and {999, 1000}.
        const std::vector<core::ByteRange> two = {{0, 1}, {info.Size - 1, info.Size}};
        net::CRangeReader reader(client);
        core::ByteRange part;
        std::uint64_t parts = 0;
        // When the request or Begin fails, parts stays 0 and the problem below is reported.
        if (client.OpenUrl(url, net::FormatRangeHeader(two), length, net::kDownloaderUserAgent) &&
            reader.Begin(info.Size)) {
          char byte[net::HTTP_BUFFER_SIZE];
          // Each part is read to its end before the next, and parts counts those that arrived.
          while (reader.NextPart(part)) {
            std::uint32_t n = 0;
            while (reader.Read(byte, sizeof byte, n) && n > 0) {
            }
            ++parts;
          }
        }
        if (parts == 0 || reader.LastError() != 0)
          report.Problem(info.Name + ": a request for two ranges is not answered with them (" +
                         std::to_string(client.StatusCode()) + "): players fetch the changed file whole");
      }
    }
    // One range from the middle: a file of 1000 bytes is asked from 500 and must come back as 206
    // with 500 bytes. A 1-byte file would be asked from 0, the whole file, so it is skipped.
    if (info.Size >= 2) {
      const std::uint64_t from = info.Size / 2;
      if (!client.OpenUrl(url, net::FormatRangeHeader(from), length, net::kDownloaderUserAgent)) {
        report.Problem(info.Name + ": a Range request is answered (" + std::to_string(client.FailureCode()) + ")");
        // Without an answer the status and length would belong to an earlier request, so they are
        // not judged.
        continue;
      }
      status = client.StatusCode();
      if (status != 206 || length != info.Size - from)
        report.Problem(info.Name + ": a Range request from " + std::to_string(from) + " is answered " +
                       std::to_string(status) + " with " + std::to_string(length) + " bytes, not 206 with " +
                       std::to_string(info.Size - from));
    }
  }
}

// The signature next to the list (LIST.sig) made by the key, and the list's signing time and expiry;
// when all hold, which key signed and until when.
void CheckSignature(const std::string& source, const std::string& document, const filelist::CFileList& list,
                    const std::string& keyFile, const std::string& publicKey, Reporter& report, std::ostream& out) {
  // The count before lets the closing line be written only when this function reported nothing.
  const int before = report.Count();
  std::string signature;
  if (!ReadSource(source + ".sig", signature)) {
    report.Problem("signature: " + source + ".sig cannot be read");
  } else if (!trust::IsSignedByAny(document, signature, {publicKey})) {
    report.Problem("signature: " + source + ".sig is not a signature of this list by this key");
  }
  std::int64_t signedAt = 0;
  // A bad or missing Signed is reported but the expiry is still checked; each Expires failure
  // returns, since the rest needs a parsed time.
  if (list.m_strSigned.empty())
    report.Problem("Signed: a signed list must say when it was signed (sign the list again)");
  else if (!trust::ParseUtcTime(list.m_strSigned, signedAt))
    report.Problem("Signed: \"" + list.m_strSigned + "\" is not a UTC date-time such as 2027-01-31T12:00:00Z");
  std::int64_t expires = 0;
  if (list.m_strExpires.empty()) {
    report.Problem("Expires: a signed list must say when it expires (sign the list again)");
    return;
  }
  if (!trust::ParseUtcTime(list.m_strExpires, expires)) {
    report.Problem("Expires: \"" + list.m_strExpires + "\" is not a UTC date-time such as 2027-01-31T12:00:00Z");
    return;
  }
  const long long now = NowUtc();
  if (now > expires) {
    report.Problem("Expires: the list expired at " + list.m_strExpires);
    return;
  }
  // Whole days, rounded down: 90000 seconds left gives 1 day.
  const long long daysLeft = (expires - now) / 86400;
  if (daysLeft < kExpiryWarningDays)
    out << "warning: the list expires in " << daysLeft << " day(s), at " << list.m_strExpires
        << ": sign it again before then\n";
  if (report.Count() == before)
    out << "signed by the key in " << keyFile << " at " << list.m_strSigned << "; expires at " << list.m_strExpires
        << "\n";
}

} // namespace

// Parses the options, reads and parses the list, then runs the checks that were asked for into one
// report. The exit code is kUsage when the input cannot be read, else kOk or kProblems.
int Check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string source, folder, keyFile;
  bool server = false, full = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--folder" && i + 1 < args.size()) folder = args[++i];
    else if (args[i] == "--key" && i + 1 < args.size()) keyFile = args[++i];
    else if (args[i] == "--server") server = true;
    else if (args[i] == "--full") server = full = true;
    else if (source.empty() && args[i].rfind("-", 0) != 0) source = args[i];
    else {
      err << "valdris-filelist check: unexpected argument '" << args[i] << "'\n";
      return kUsage;
    }
  }
  if (source.empty()) {
    err << "valdris-filelist check: LIST is needed\n";
    return kUsage;
  }
  std::string document;
  // An unreadable list, key or document gives kUsage, not kProblems: there is nothing to check.
  if (!ReadSource(source, document)) {
    err << "valdris-filelist check: cannot read " << source << "\n";
    return kUsage;
  }
  std::string publicKey;
  if (!keyFile.empty() && !ReadSource(keyFile, publicKey)) {
    err << "valdris-filelist check: cannot read " << keyFile << "\n";
    return kUsage;
  }
  filelist::CFileList list;
  if (!filelist::DeserializeJsonText(&list, document)) {
    err << "valdris-filelist check: " << source << " is not a valid file list\n";
    return kUsage;
  }
  Reporter report(out);
  // The signature is checked before the invariants; both add to the same report and count.
  if (!keyFile.empty()) CheckSignature(source, document, list, keyFile, publicKey, report, out);
  CheckInvariants(list, report);
  if (!folder.empty()) CheckFolder(list, folder, report);
  // The chunk store folder is read only when the list names an index whose name passes
  // NameProblem, so no path outside the folder is built.
  if (!folder.empty() && !list.m_ChunkIndex.Name.empty() && NameProblem(list.m_ChunkIndex.Name).empty())
    CheckChunkFolder(list, folder, report);
  if (server) {
    // Every server must serve every file: the list's own first, then each mirror, named in its problems.
    std::vector<std::u16string> servers;
    std::u16string problem;
    // When the servers cannot be listed (CheckInvariants has already reported it), the list's own
    // URL is still checked alone.
    if (!transfer::ListServers(list, servers, problem)) servers = {Widen(list.m_strURL)};
    for (std::size_t i = 0; i < servers.size(); ++i) {
      // Problems of the list's own server carry no prefix; each mirror's carry its address.
      report.SetPrefix(i == 0 ? std::string() : "mirror " + Narrow(servers[i]) + ": ");
      CheckServer(list, servers[i], full, report);
    }
    // The prefix is cleared so the summary count is not labelled with the last mirror.
    report.SetPrefix({});
  }
  out << list.m_vecFileInfo.size() << " entries, " << Narrow(core::FormatByteSize(list.m_nTotalSize)) << ": "
      << (report.Count() == 0 ? std::string("no problems") : std::to_string(report.Count()) + " problem(s)") << "\n";
  // Any problem, including a signature or expiry problem, makes the exit code kProblems.
  return report.Count() == 0 ? kOk : kProblems;
}

} // namespace filelisttool
