#pragma once
// Layers a body's bytes pass on their way into a sink. Each wraps the sink below it: a piece is
// committed below first, then the layer sees it, so a digest and a count only ever take bytes the
// target holds. The pump writes into the top layer and knows none of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks/ConcurrentChecksum.h"
#include "net/BodySink.h"
#include "platform/ErrorCodes.h"

namespace transfer {

class CSinkLayer : public net::IBodySink {
 public:
  explicit CSinkLayer(net::IBodySink& below) : m_below(below) {}

  platform::ErrorCode Open(std::u16string_view path, bool append) override { return m_below.Open(path, append); }
  platform::ErrorCode OpenAt(std::u16string_view path, std::uint64_t offset) override {
    return m_below.OpenAt(path, offset);
  }
  bool IsOpen() const override { return m_below.IsOpen(); }
  char* Room(std::size_t& room) override { return m_pRoom = m_below.Room(room); }
  platform::ErrorCode Commit(std::size_t n) override;
  platform::ErrorCode Close() override { return m_below.Close(); }
  std::uint64_t Written() const override { return m_below.Written(); }

 protected:
  // A piece the sink below has taken (never an empty one).
  virtual void Saw(const char* piece, std::size_t n) = 0;

 private:
  net::IBodySink& m_below;
  char* m_pRoom = nullptr;  // the memory of the piece being committed
};

// The file's digest as its bytes go by. A small new file is hashed from the sink's memory; a larger
// one is read back by the checksum's helper, which is told how far the file is written.
class CHashLayer : public CSinkLayer {
 public:
  // here: hash the pieces themselves (the checksum was begun with BeginHere); from: where the sink's
  // body starts in the file.
  CHashLayer(net::IBodySink& below, checks::CConcurrentChecksum& hasher, bool here, std::uint64_t from)
      : CSinkLayer(below), m_hasher(hasher), m_bHere(here), m_nFrom(from) {}

 protected:
  void Saw(const char* piece, std::size_t n) override;

 private:
  checks::CConcurrentChecksum& m_hasher;
  const bool m_bHere;
  const std::uint64_t m_nFrom;
};

// Adds each piece's bytes to a count of the caller's.
class CCountLayer : public CSinkLayer {
 public:
  CCountLayer(net::IBodySink& below, std::uint64_t& counted) : CSinkLayer(below), m_nCounted(counted) {}

 protected:
  void Saw(const char*, std::size_t n) override { m_nCounted += n; }

 private:
  std::uint64_t& m_nCounted;
};

} // namespace transfer
