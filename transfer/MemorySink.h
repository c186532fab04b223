#pragma once
// A body written into memory the caller holds, at an offset: the ranges of a small job go there
// instead of a file of their own, and several connections write apart parts of it at once.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/BodySink.h"

namespace transfer {

class CMemorySink : public net::IBodySink {
 public:
  // The memory is sized by its owner and never grows while bodies are written into it.
  explicit CMemorySink(std::string& memory) : m_memory(memory) {}
  platform::ErrorCode Open(std::u16string_view, bool append) override { return OpenAt({}, append ? m_at : 0); }
  platform::ErrorCode OpenAt(std::u16string_view, std::uint64_t offset) override {
    if (offset > m_memory.size()) return platform::ERROR_INVALID_PARAMETER;
    m_start = m_at = offset;
    m_open = true;
    return 0;
  }
  bool IsOpen() const override { return m_open; }
  char* Room(std::size_t& room) override {
    // A body longer than its place fails its next write; one byte of room keeps the contract.
    room = std::max<std::size_t>(1, std::min<std::size_t>(kPiece, m_memory.size() - m_at));
    m_spare.resize(1);
    return m_at < m_memory.size() ? &m_memory[static_cast<std::size_t>(m_at)] : m_spare.data();
  }
  platform::ErrorCode Commit(std::size_t n) override {
    if (m_at + n > m_memory.size()) return platform::ERROR_DISK_FULL;
    m_at += n;
    return 0;
  }
  platform::ErrorCode Close() override {
    m_open = false;
    return 0;
  }
  std::uint64_t Written() const override { return m_at - m_start; }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  std::string& m_memory;
  std::string m_spare;
  std::uint64_t m_start = 0;
  std::uint64_t m_at = 0;
  bool m_open = false;
};

} // namespace transfer
