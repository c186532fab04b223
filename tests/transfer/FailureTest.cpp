// The one table that words every failure of a run and of the list's fetch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringTable.h"
#include "platform/Utf.h"
#include "transfer/Failure.h"

namespace {

using namespace transfer;

// Converts the UTF-16 texts to UTF-8 so gtest can compare them with string literals and print them
// in failure output.
std::string Narrow(const std::u16string& text) { return platform::NarrowUtf8(text); }

// Every step reads: a message the string table has, and a log line whose conversion takes what the
// failure carries for it.
TEST(FailureWords, EveryStepHasAMessageAndALineThatFormats) {
  // Walks each FailureStep value from 0 up to Version inclusive, so the loop relies on the steps
  // being contiguous with Version last; a step numbered after Version would go unchecked.
  for (int step = 0; step <= static_cast<int>(FailureStep::Version); ++step) {
    // Every failure here carries a code, a path, a count and a detail, so whatever a step's log
    // format takes from the failure has a value to format.
    Failure failure = Failure::At(static_cast<FailureStep>(step), 12029, u"C:/game/a.pak");
    failure.WithCount(3).WithDetail(u"mirror 2 is no http(s) address");
    const FailureWords words = WordsOf(failure);
    EXPECT_FALSE(MessageOf(failure).empty()) << step;
    const std::string line = Narrow(LogLineOf(failure));
    EXPECT_EQ(line.find("<?>"), std::string::npos) << step << ": " << line;
    // A step's line is empty exactly when its words have no log format; the stop rows in
    // NamedCases are cases with an empty line.
    EXPECT_EQ(line.empty(), words.logFormat.empty()) << step;
    // Only when the words say the message shows the code must the code's digits, 12029 here,
    // appear in the user's message.
    if (words.messageWithCode) {
      EXPECT_NE(Narrow(MessageOf(failure)).find("12029"), std::string::npos) << step;
    }
  }
}

TEST(FailureWords, NamedCases) {
  // One case: a failure with its expected log line, message id, whether the message shows the
  // code, and kind; messageHas defaults to empty, and find("") returns 0, so rows without it pass
  // the text check whatever the message says.
  struct Row {
    const char* name;
    Failure failure;
    std::string line;
    unsigned messageId;
    bool messageShowsCode;
    FailureKind kind;
    std::string messageHas = {};
  };
  // The same code can be worded differently by step and source: 112 from Receive or Write is Local
  // with the space message, 12031 from Receive is Network, and 995 from Create counts as a stop
  // with an empty line.
  const std::vector<Row> rows = {
      {"a refused connection", Failure::At(FailureStep::Connect, 12029), "failed to connect server - (12029)",
       core::IDS_CANNOT_REACH_SERVER, true, FailureKind::Network},
      {"a full disk while a body arrives is no network trouble", Failure::Receive(112, u"a.pak"),
       "failed to download file - (112)", core::IDS_INSUFFICIENT_SPACE, false, FailureKind::Local},
      {"a full disk while a patch is written", Failure::Write(112, u"a.pak"), "failed to download file - (112)",
       core::IDS_INSUFFICIENT_SPACE, false, FailureKind::Local},
      {"a reset mid-body", Failure::Receive(12031, u"a.pak"), "failed to download file - (12031)",
       core::IDS_NETWORK_UNSTABLE, true, FailureKind::Network},
      {"every try did not match", Failure::At(FailureStep::Mismatch).WithCount(3),
       "(100%) file does not match the file list so download stop - (3)", core::IDS_FILE_MISMATCH, false,
       FailureKind::Mismatch},
      {"a list too large to be one", Failure::At(FailureStep::ListTooLarge, 122), "file list download is failed - (122)",
       core::IDS_INVALID_FILE_LIST, false, FailureKind::Server},
      {"something not a file where the entry belongs: its decision said the line",
       Failure::At(FailureStep::NotAFile, 5, u"a.pak"), "", core::IDS_FILE_CREATE_FAILED, true, FailureKind::Local},
      {"a stop says nothing", Failure::Stop(), "", core::IDS_CANNOT_REACH_SERVER, true, FailureKind::Stopped},
      {"a stop while a held file was waited for is a stop", Failure::Create(995, u"a.pak"), "",
       core::IDS_CANNOT_REACH_SERVER, true, FailureKind::Stopped},
      // Said with what to do about them, the log keeping the code.
      {"a file another program holds is named", Failure::Create(32, u"C:/game/Data/a.pak"),
       "failed to create(open) file - (32)", core::IDS_FILE_IN_USE, true, FailureKind::Local,
       "C:/game/Data/a.pak is in use by another program.\nClose the game"},
      {"a file locked while written", Failure::Write(33, u"C:/game/a.pak"), "failed to download file - (33)",
       core::IDS_FILE_IN_USE, true, FailureKind::Local, "(33)"},
      {"a folder that refuses this program is named", Failure::Receive(5, u"C:\\game\\Data\\a.pak"),
       "failed to download file - (5)", core::IDS_FOLDER_PROTECTED, true, FailureKind::Local,
       "not allowed to write in C:\\game\\Data.\n"},
      {"a certificate outside its dates: the clock", Failure::At(FailureStep::Connect, 12037),
       "failed to connect server - (12037)", core::IDS_CERT_DATE_INVALID, true, FailureKind::Network,
       "Check the computer's date and time, then try again. (12037)"},
      {"a certificate for another name, at the list", Failure::At(FailureStep::ListDownload, 12038),
       "file list download is failed - (12038)", core::IDS_CERT_NAME_INVALID, true, FailureKind::Network, "(12038)"},
  };
  for (const Row& row : rows) {
    // WordsOf is called afresh for each check, so its result must depend only on the failure
    // passed in.
    EXPECT_EQ(Narrow(LogLineOf(row.failure)), row.line) << row.name;
    EXPECT_EQ(WordsOf(row.failure).messageId, row.messageId) << row.name;
    EXPECT_EQ(WordsOf(row.failure).messageWithCode, row.messageShowsCode) << row.name;
    EXPECT_EQ(row.failure.kind, row.kind) << row.name;
    EXPECT_NE(Narrow(MessageOf(row.failure)).find(row.messageHas), std::string::npos)
        << row.name << ": " << Narrow(MessageOf(row.failure));
  }
  // The Version step still has words and a message, but they are not marked as an error.
  EXPECT_FALSE(WordsOf(Failure::At(FailureStep::Version)).error) << "a newer version is no error";
  EXPECT_TRUE(Failure::At(FailureStep::ListDownload).ServerOrNetwork());
  EXPECT_FALSE(Failure::At(FailureStep::Mismatch).ServerOrNetwork()) << "a mismatch is no server's to retry quietly";
}

} // namespace
