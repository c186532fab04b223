#pragma once
// The one path of a body's bytes to disk. A source hands each piece straight into the sink's memory
// and the pump commits it. The digest and the count are layers of the sink (SinkLayers.h); the
// pump's own layer then sees each piece and may end the body (the run's progress, a piece's place
// for its record). Whole transfers, pieces, a patch's ranges and the blocks a patch copies from the
// old file all go through it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/BodySink.h"
#include "net/ByteRanges.h"
#include "net/HttpClient.h"
#include "platform/ErrorCodes.h"
#include "platform/Files.h"

namespace transfer {

// Where a body's bytes come from, a piece at a time into the caller's memory.
class IByteSource {
 public:
  virtual ~IByteSource() = default;
  // Up to `room` bytes; n = 0 at the body's end. False with the failure's code.
  virtual bool Read(char* into, std::size_t room, std::uint32_t& n, platform::ErrorCode& error) = 0;
  // At most `more` further bytes are read (the end moved back): a source that fetches ahead stops there.
  virtual void Limit(std::uint64_t /*more*/) {}
};

// The body of the answer a client has open.
class CClientBody : public IByteSource {
 public:
  explicit CClientBody(net::CHttpClient& client) : m_client(client) {}
  bool Read(char* into, std::size_t room, std::uint32_t& n, platform::ErrorCode& error) override;
  void Limit(std::uint64_t more) override { m_client.LimitBody(more); }

 private:
  net::CHttpClient& m_client;
};

// The current part of a ranged answer.
class CRangePart : public IByteSource {
 public:
  explicit CRangePart(net::CRangeReader& reader) : m_reader(reader) {}
  bool Read(char* into, std::size_t room, std::uint32_t& n, platform::ErrorCode& error) override;
  void Limit(std::uint64_t more) override { m_reader.LimitPart(more); }

 private:
  net::CRangeReader& m_reader;
};

// A body held in memory (fetched ahead).
class CMemoryBody : public IByteSource {
 public:
  explicit CMemoryBody(const std::string& body) : m_body(body) {}
  bool Read(char* into, std::size_t room, std::uint32_t& n, platform::ErrorCode& error) override;

 private:
  const std::string& m_body;
  std::size_t m_nAt = 0;
};

// Bytes of an open file from an offset on; a file that ends early fails (it changed meanwhile).
class CFileBytes : public IByteSource {
 public:
  CFileBytes(platform::CFileHandle& file, std::uint64_t from) : m_file(file), m_nAt(from) {}
  bool Read(char* into, std::size_t room, std::uint32_t& n, platform::ErrorCode& error) override;

 private:
  platform::CFileHandle& m_file;
  std::uint64_t m_nAt;
};

// How a pump ended, and the bytes it moved.
struct PumpEnd {
  enum class How {
    Ended,        // the source's body ended
    Enough,       // the bytes wanted are all there (the source may have more)
    Stopped,      // the running flag was cleared
    ReadFailed,   // the source failed (code)
    WriteFailed,  // the sink failed (code)
    Held,         // the layer ended it
  };
  How how = How::Ended;
  platform::ErrorCode code = 0;
  std::uint64_t bytes = 0;
};

// Sees each piece once the sink has it; false ends the pump (PumpEnd::Held).
using PumpLayer = std::function<bool(const char* piece, std::uint32_t n)>;
// How many more bytes the body may bring (asked before each piece: the end may move).
using PumpWanted = std::function<std::uint64_t()>;

// The most bytes one piece of a pump takes (a sink's room and a source's own reads may be smaller).
constexpr std::size_t kLargestPumpPiece = 64 * 1024;

// Moves a body from source into the sink, which is open, a piece at a time. Without `wanted`, up to
// the source's end.
PumpEnd Pump(IByteSource& source, net::IBodySink& sink, const std::atomic<bool>* running, const PumpLayer& layer = {},
             const PumpWanted& wanted = {});

} // namespace transfer
