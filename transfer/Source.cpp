/*
 * Ask sends one ranged request for a listed file and sets up how its answer is read. A 200 answer
 * counts only as the whole file and then gives a single part, while any other status goes through
 * a range reader. NextPart and Bytes then serve either that whole body or the reader's parts.
 */
#include "transfer/Source.h"

namespace transfer {

using namespace platform;

std::optional<Failure> CHttpSource::Ask(std::u16string_view name, std::uint64_t size,
                                        const std::vector<core::ByteRange>& ranges, bool& noRanges) {
  // This clears the previous answer's reader and whole-file state, so a reused source starts
  // fresh.
  m_reader.reset();
  m_part.reset();
  m_nWhole = 0;
  m_bWholeGiven = false;
  std::uint64_t length = 0;
  if (!m_client.OpenUrl(m_servers.AddressOf(m_nServer, name), net::FormatRangeHeader(ranges), length,
                        net::kDownloaderUserAgent))
    return m_running.load() ? Failure::Connect(m_client) : Failure::Stop();  // a stop ends the wait
  if (m_client.StatusCode() == 200) {
    // The whole file where a part was asked: this server takes no ranges, and its body is not read.
    const bool whole = ranges.size() == 1 && ranges.front().start == 0 && (ranges.front().end == size || m_bTakeWhole);
    if (!whole) {
      noRanges = true;
      return Failure::BadAnswer(200);
    }
    if (length != size) return Failure::BadAnswer(200);
    m_nWhole = size;
    return std::nullopt;
  }
  m_reader.emplace(m_client);
  if (!m_reader->Begin(size)) return Failure::BadAnswer(m_client.StatusCode());
  m_part.emplace(*m_reader);
  return std::nullopt;
}

bool CHttpSource::NextPart(core::ByteRange& part) {
  if (!m_reader) {
    if (m_bWholeGiven || m_nWhole == 0) return false;
    m_bWholeGiven = true;
    part = core::ByteRange{0, m_nWhole};
    return true;
  }
  return m_reader->NextPart(part);
}

IByteSource& CHttpSource::Bytes() {
  if (m_part) return *m_part;
  return m_body;
}

ErrorCode CHttpSource::LastError() const { return m_reader ? m_reader->LastError() : ERROR_SUCCESS; }

} // namespace transfer
