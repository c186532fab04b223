/*
 * Pumps a patterned body through a count layer over a hash layer over a file sink, then checks
 * that the count, the bytes on disk and the finished digest all agree. CSmallDisk refuses any
 * commit larger than its remaining room, so the third case fails part way through a 3 MiB body.
 * The count and the digest must then cover only the bytes the file kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "checks/ConcurrentChecksum.h"
#include "platform/Utf.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "transfer/FileSink.h"
#include "transfer/Pump.h"
#include "transfer/SinkLayers.h"

namespace {

using namespace transfer;
using namespace testsupport;

// A disk with room for so many bytes: the commit that passes them fails as a full disk's does.
class CSmallDisk : public CFileSink {
 public:
  explicit CSmallDisk(std::uint64_t room) : m_nRoom(room) {}
  platform::ErrorCode Commit(std::size_t n) override {
    // A commit too large for the room is refused whole and the room is left unchanged, so the file
    // ends after the last commit that fit, somewhere below 1024 * 1024 + 100 bytes in the failing
    // row.
    if (n > m_nRoom) return platform::ERROR_DISK_FULL;
    m_nRoom -= n;
    return CFileSink::Commit(n);
  }

 private:
  std::uint64_t m_nRoom;
};

TEST(SinkLayers, TheDigestAndTheCountTakeOnlyWhatTheFileHolds) {
  struct Row {
    const char* name;
    std::size_t size;
    bool here;  // hashed from the pieces themselves, else read back by the checksum's helper
    std::uint64_t room;
  };
  const Row rows[] = {
      {"a small file, hashed where its bytes are", 40 * 1024 + 3, true, UINT64_MAX},
      {"a larger one, read back as it is written", 3 * 1024 * 1024 + 5, false, UINT64_MAX},
      {"a write that fails is neither counted nor hashed", 3 * 1024 * 1024, false, 1024 * 1024 + 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string bytes = Pattern(row.size, 7);
    const std::u16string path = dir.wide("file");
    std::atomic<bool> running{true};
    checks::CConcurrentChecksum hasher(&running);
    CSmallDisk disk(row.room);
    ASSERT_EQ(disk.Open(path, false), platform::ERROR_SUCCESS);
    // The same flag goes to CHashLayer below, so the checksum either takes the pumped pieces or
    // reads the file back, never both.
    if (row.here) hasher.BeginHere();
    else hasher.Begin(path, 0);
    std::uint64_t counted = 0;
    CHashLayer hashing(disk, hasher, row.here, 0);
    // Counting sits above hashing, which sits above the disk, so a piece is counted only after the
    // layers beneath it accept it.
    CCountLayer counting(hashing, counted);
    CMemoryBody body(bytes);
    const PumpEnd end = Pump(body, counting, &running);
    ASSERT_EQ(disk.Close(), platform::ERROR_SUCCESS);
    const std::string onDisk = ReadBytes(dir / "file");
    // This holds in the failing row too: a refused commit adds nothing to the count.
    EXPECT_EQ(counted, onDisk.size());
    if (row.room == UINT64_MAX) {
      EXPECT_EQ(end.how, PumpEnd::How::Ended);
      EXPECT_EQ(onDisk, bytes);
    } else {
      EXPECT_EQ(end.how, PumpEnd::How::WriteFailed);
      EXPECT_LE(counted, row.room);
      EXPECT_EQ(onDisk, bytes.substr(0, onDisk.size()));
    }
    std::u16string sum;
    // Finish is told the counted length, and the digest must match the MD5 of exactly the bytes
    // read back from disk.
    ASSERT_EQ(hasher.Finish(counted, sum), platform::ERROR_SUCCESS);
    EXPECT_EQ(platform::NarrowUtf8(sum), Md5Of(onDisk));
  }
}

} // namespace
