// The part file's record on its own: the texts earlier builds wrote are read as they stand, and
// anything that does not speak of this very file and part is not taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/LocalFiles.h"
#include "platform/Utf.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "transfer/PieceMap.h"

namespace {

using namespace transfer;
using namespace testsupport;

TEST(PieceMap, RecordsOfEarlierBuildsAreReadAndOnlySoundOnes) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string head = "size 300000\nmd5 " + md5 + "\n";
  struct Row {
    const char* name;
    std::string text;
    std::size_t partSize;
    std::uint64_t kept;  // bytes the part holds by the record; 0: not taken
  };
  const std::vector<Row> rows = {
      {"pieces named each", "valdris-part 2\n" + head + "0 100000 150000\n150000 150000 200000\n200000 250000 300000\n",
       300000, 150000},
      {"pieces of one size, each its written end", "valdris-part 1\n" + head + "piece 65536\n65536\n65536\n131072\n196608\n270000\n",
       300000, 65536 + 7856},
      {"another digest", "valdris-part 2\nsize 300000\nmd5 ffffffffffffffffffffffffffffffff\n0 1000 300000\n", 300000, 0},
      {"another size", "valdris-part 2\nsize 300001\nmd5 " + md5 + "\n0 1000 300001\n", 300000, 0},
      {"a gap between pieces", "valdris-part 2\n" + head + "0 1000 150000\n160000 160000 300000\n", 300000, 0},
      {"written past a piece's end", "valdris-part 2\n" + head + "0 200000 150000\n150000 150000 300000\n", 300000, 0},
      {"short of the file's end", "valdris-part 2\n" + head + "0 1000 150000\n", 300000, 0},
      {"another piece size", "valdris-part 1\n" + head + "piece 4096\n4096\n", 300000, 0},
      {"a part of another size", "valdris-part 2\n" + head + "0 1000 300000\n", 299999, 0},
      {"an unknown kind of record", "valdris-part 3\n" + head + "0 1000 300000\n", 300000, 0},
  };
  TempDir dir;
  const std::u16string part = dir.wide("x.pak.valdris-part");
  const std::u16string record = dir.wide("x.pak.valdris-part.record");
  for (const Row& row : rows) {
    WriteBytes(dir / "x.pak.valdris-part", std::string(row.partSize, 'x'));
    WriteBytes(dir / "x.pak.valdris-part.record", row.text);
    EXPECT_EQ(RecordedPartBytes(part, record, 300000, md5), row.kept) << row.name;
  }
  // What this build writes it reads back, whatever the order of its pieces.
  const std::vector<PartPiece> pieces = {{150000, 151000, 300000}, {0, 42, 150000}};
  WriteBytes(dir / "x.pak.valdris-part", std::string(300000, 'x'));
  WriteBytes(dir / "x.pak.valdris-part.record", PartRecordText(300000, md5, pieces));
  std::vector<PartPiece> read;
  ASSERT_TRUE(ReadPartRecord(part, record, 300000, md5, read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].at, 42u);
  EXPECT_EQ(read[1].at, 151000u);
}

} // namespace
