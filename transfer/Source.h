#pragma once
// A source of a file's bytes: ranges of a listed file in; the parts of the answer, each the bytes of
// the file it says, or a failure, out. One of the list's servers over one connection is a source
// (CHttpSource); a peer or a local cache would be others, behind the same signed list, which stays
// the authority for every byte: each file is checked whole before it is committed.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ByteRange.h"
#include "net/ByteRanges.h"
#include "net/HttpClient.h"
#include "transfer/Failure.h"
#include "transfer/Pump.h"
#include "transfer/Servers.h"

namespace transfer {

class ISource {
 public:
  virtual ~ISource() = default;
  // Asks for ranges (ascending, apart) of the listed file `name` of `size` bytes. None when the
  // answer is open and its parts follow. noRanges: the source sends only whole files and this was
  // not the whole file (nothing of it is read).
  virtual std::optional<Failure> Ask(std::u16string_view name, std::uint64_t size,
                                     const std::vector<core::ByteRange>& ranges, bool& noRanges) = 0;
  // The next part of the open answer, the file's bytes it carries; false at the answer's end, or on a
  // failure (LastError).
  virtual bool NextPart(core::ByteRange& part) = 0;
  // The bytes of the current part.
  virtual IByteSource& Bytes() = 0;
  virtual platform::ErrorCode LastError() const = 0;
};

// One server of the list over a connection's client. A whole file is taken for ranges that are the
// whole file; a part may run past what was asked (the reader reads what it needs).
class CHttpSource : public ISource {
 public:
  CHttpSource(net::CHttpClient& client, const CServerSet& servers, std::size_t server, const std::atomic<bool>& running)
      : m_client(client), m_servers(servers), m_nServer(server), m_running(running), m_body(client) {}
  std::optional<Failure> Ask(std::u16string_view name, std::uint64_t size, const std::vector<core::ByteRange>& ranges,
                             bool& noRanges) override;
  bool NextPart(core::ByteRange& part) override;
  IByteSource& Bytes() override;
  platform::ErrorCode LastError() const override;
  // The status of the open answer.
  std::int32_t Status() const { return m_client.StatusCode(); }
  // With take, a whole file answered where its start was asked is the answer (a piece that is the
  // whole file asks for its first window only), not a sign that the server ignores ranges.
  void TakeWholeAnswer(bool take) { m_bTakeWhole = take; }

 private:
  net::CHttpClient& m_client;
  const CServerSet& m_servers;
  std::size_t m_nServer;
  const std::atomic<bool>& m_running;
  CClientBody m_body;
  std::optional<net::CRangeReader> m_reader;  // a 206 answer's
  std::optional<CRangePart> m_part;
  std::uint64_t m_nWhole = 0;                 // a 200 answer's size
  bool m_bWholeGiven = false;
  bool m_bTakeWhole = false;
};

} // namespace transfer
