#include "transfer/Pump.h"

#include <algorithm>

namespace transfer {

using namespace platform;

bool CClientBody::Read(char* into, std::size_t room, std::uint32_t& n, ErrorCode& error) {
  if (m_client.ReadBody(into, room, n)) return true;
  error = m_client.LastError();
  return false;
}

bool CRangePart::Read(char* into, std::size_t room, std::uint32_t& n, ErrorCode& error) {
  if (m_reader.Read(into, room, n)) return true;
  error = m_reader.LastError() != ERROR_SUCCESS ? m_reader.LastError() : ERROR_HTTP_INVALID_SERVER_RESPONSE;
  return false;
}

bool CMemoryBody::Read(char* into, std::size_t room, std::uint32_t& n, ErrorCode&) {
  const std::size_t take = std::min(room, m_body.size() - m_nAt);
  std::copy_n(m_body.data() + m_nAt, take, into);
  m_nAt += take;
  n = static_cast<std::uint32_t>(take);
  return true;
}

bool CFileBytes::Read(char* into, std::size_t room, std::uint32_t& n, ErrorCode& error) {
  std::size_t got = 0;
  error = m_file.ReadAt(into, room, m_nAt, got);
  if (error == ERROR_SUCCESS && got == 0) error = ERROR_HANDLE_EOF;
  if (error != ERROR_SUCCESS) return false;
  m_nAt += got;
  n = static_cast<std::uint32_t>(got);
  return true;
}

PumpEnd Pump(IByteSource& source, net::IBodySink& sink, const std::atomic<bool>* running, const PumpLayer& layer,
             const PumpWanted& wanted) {
  PumpEnd end;
  // What the wanted bytes will be if the end stays where it is (none known before the first piece).
  std::uint64_t expected = UINT64_MAX;
  for (;;) {
    if (running != nullptr && !running->load()) {
      end.how = PumpEnd::How::Stopped;
      return end;
    }
    std::size_t room = 0;
    char* const into = sink.Room(room);
    room = std::min(room, kLargestPumpPiece);
    if (wanted) {
      const std::uint64_t more = wanted();
      if (more == 0) {
        end.how = PumpEnd::How::Enough;
        return end;
      }
      // The end moved back (or this is the first piece): the source need not bring what will not be read.
      if (more < expected) source.Limit(more);
      expected = more;
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, more));
    }
    std::uint32_t n = 0;
    if (!source.Read(into, room, n, end.code)) {
      // A stop ends the wait for the source with a failure of its own.
      end.how = running != nullptr && !running->load() ? PumpEnd::How::Stopped : PumpEnd::How::ReadFailed;
      return end;
    }
    if ((end.code = sink.Commit(n)) != ERROR_SUCCESS) {
      end.how = PumpEnd::How::WriteFailed;
      return end;
    }
    if (n == 0) {
      end.how = PumpEnd::How::Ended;
      return end;
    }
    end.bytes += n;
    if (wanted) expected -= n;
    if (layer && !layer(into, n)) {
      end.how = PumpEnd::How::Held;
      return end;
    }
  }
}

} // namespace transfer
