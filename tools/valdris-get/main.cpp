// valdris-get: the downloader without a window, for machines without a display and for scripts.
// It fetches the file list, checks its version and runs the same worker as the window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "JsonLine.h"
#include "core/Log.h"
#include "core/StringTable.h"
#include "core/SystemQueries.h"
#include "core/Text.h"
#include "core/Version.h"
#include "download/DownloadThread.h"
#include "download/InstallCheck.h"
#include "download/ProgressModel.h"
#include "net/Wininet.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "trust/FileListFetch.h"

namespace {

// Cleared by a stop request (Ctrl-C, SIGTERM, a console close); every network wait watches it.
std::atomic<bool> g_running{true};

// Plain lines off a terminal: about one a second.
constexpr std::uint32_t kPlainLineIntervalMs = 1000;

// After the records at hand, the next ones are let gather this long (milliseconds).
constexpr std::uint32_t kGatherRecordsMs = 5;

// How the program ends; scripts and launchers rely on these.
constexpr int kExitDone = 0;       // every file present and verified (--verify: nothing to do)
constexpr int kExitFailed = 1;     // the run failed (--verify: something to do, or no check possible)
constexpr int kExitUsage = 2;      // wrong usage
constexpr int kExitFolderInUse = 3;  // another run brings files into the same install folder
constexpr int kExitStopped = 130;  // stopped by a stop request

// The help text, in the words of the system it runs on.
std::string HelpText() {
  return std::string(
             "Usage: valdris-get [--filelist URL] [--folder DIR] [--connections N] [--limit-rate RATE]\n"
             "                   [--quick-check] [--control=stdin] [--cacert FILE] [--progress=json] [--verify]\n"
             "                   [--quiet]\n"
             "\n"
             "Brings the VALDRIS game files into an install folder without a window: fetches the file list,\n"
             "checks that it was made for this downloader, then skips files that are already valid, resumes\n"
             "partial ones, fetches missing or corrupt ones and verifies every file by its MD5 digest.\n"
             "\n"
             "Options:\n"
             "  --filelist URL  address of the file list (default: the built-in address)\n"
             "  --folder DIR    install folder (default: ") +
         platform::DefaultInstallFolderWords() +
         "); created when missing\n"
         "  --connections N connections to the server at once, 1 to 16 (default: " +
         std::to_string(download::kDefaultConnections) +
         "): small missing files\n"
         "                  are fetched ahead over the others, large ones in pieces over several\n"
         "                  (and over every server the list names); 1 fetches each file whole in its turn\n"
         "  --limit-rate RATE\n"
         "                  caps the whole run's speed, all connections together: bytes a second, or with\n"
         "                  K, M or G for 1024, 1024^2 or 1024^3 (500K, 2M, 1.5M); 0: no cap (default)\n"
         "  --quick-check   takes a file as valid without reading it when its size, times and identity are\n"
         "                  what this program recorded when it last verified it" +
         std::string(VALDRIS_QUICK_CHECK_DEFAULT ? " (this build's default)" : "") +
         ";\n"
         "                  anything else is read and checked by its MD5 digest as always\n"
         "  --full-check    reads every file (the default" +
         std::string(VALDRIS_QUICK_CHECK_DEFAULT ? " of other builds" : "") +
         ")\n"
         "  --control=stdin takes commands on standard input while the run goes on, one JSON object a\n"
         "                  line: {\"command\":\"pause\"}, {\"command\":\"resume\"}, {\"command\":\"stop\"},\n"
         "                  {\"command\":\"limit-rate\",\"rate\":\"2M\"}; each is answered (in the JSON stream\n"
         "                  with --progress=json)\n"
         "  --cacert FILE   trusts one more certificate authority (PEM) for this run's HTTPS, besides the\n"
         "                  system's (a publisher's staging server)" +
         std::string(platform::kPathSeparator == u'\\' ? "; not on Windows, where the system's store\n"
                                                          "                  alone decides"
                                                        : "") +
         "\n"
         "  --progress=json one JSON object a line on standard output instead of the progress line: the\n"
         "                  list's totals, each file's start, progress and end, and the result\n"
         "  --verify        fetches and checks the file list, then reports what a run would do with each\n"
         "                  file (valid, missing, partial, corrupt, patchable, blocked) and the bytes it\n"
         "                  would fetch; writes nothing into the install folder\n"
         "  --quiet         print nothing but errors (JSON lines, when asked for, are still printed)\n"
         "  --help          show this text\n"
         "  --version       show the program's version and the publisher keys it trusts\n"
         "\n"
         "On a terminal one live line shows the current file, its progress, the speed of the last seconds,\n"
         "the time left for the whole list and its progress; otherwise a plain line is printed about once\n"
         "a second, and one when the run ends. The run ends with a summary: files downloaded, patched and\n"
         "already valid, and the bytes received for the bytes of the files they brought.\n" +
         platform::StopRequestWords() +
         " stops cleanly: a partial file is kept and resumed by the next run.\n"
         "\n"
         "Exit status: 0 every file is present and verified (with --verify: nothing is to do); 1 the run\n"
         "failed, the reason printed on standard error with the path and the system's reason where a file\n"
         "or folder is concerned (with --verify: something is to do, or the check could not be made);\n"
         "2 wrong usage; 3 another run brings files into the same folder; 130 stopped.\n"
         "The log is written to " +
         platform::StateFolderWords() + ".\n";
}

std::string Narrow(const std::u16string& text) { return platform::NarrowUtf8(text); }

// The progress line, from the shared progress model: the current file, its bytes and percentage,
// the speed of the last seconds over all files, the time left for the whole list and its percentage.
class Progress {
 public:
  Progress(const filelist::CFileList& list, bool terminal, bool quiet)
      : m_list(list), m_model(list), m_terminal(terminal), m_quiet(quiet) {}

  void Update(const download::DownloadProgress& p) {
    const std::uint32_t now = platform::TickCount32();
    m_model.Update(p, now);
    m_any = true;
    if (!m_terminal && !m_quiet && (!m_printed || now - m_lastPrinted >= kPlainLineIntervalMs)) {
      m_printed = true;
      m_lastPrinted = now;
      m_pending = false;
      std::cout << Line() << std::endl;
    } else {
      m_pending = true;
    }
  }

  void Draw() {
    if (m_terminal && !m_quiet && m_any) std::cerr << "\r\x1b[K" << Line() << std::flush;
  }

  // The last state, once: the live line is closed, or a plain line not yet printed is printed.
  void Finish() {
    if (m_quiet || !m_any) return;
    if (m_terminal) std::cerr << "\r\x1b[K" << Line() << std::endl;
    else if (m_pending) std::cout << Line() << std::endl;
  }

 private:
  std::string Line() const {
    const auto i = static_cast<std::size_t>(m_model.CurrentIndex());
    const std::string name = i < m_list.m_vecFileInfo.size() ? m_list.m_vecFileInfo[i].Name : std::string("?");
    const std::optional<std::uint32_t> secondsLeft = m_model.ListSecondsLeft();
    const std::string left = secondsLeft ? Narrow(core::FormatDurationSeconds(*secondsLeft)) : "--:--:--";
    return "[" + std::to_string(i + 1) + "/" + std::to_string(m_list.m_nTotalCount) + "] " + core::Printable(name) + "  " +
           Narrow(core::FormatByteSize(m_model.CurrentReceived())) + " / " +
           Narrow(core::FormatByteSize(m_model.CurrentTotal())) + " (" +
           std::to_string(core::PercentOf(m_model.CurrentReceived(), m_model.CurrentTotal())) + "%)  " +
           Narrow(core::FormatSpeed(m_model.RecentSpeed())) + "  " + left + " left  total " +
           std::to_string(m_model.ListPercent()) + "%";
  }

  const filelist::CFileList& m_list;
  download::CProgressModel m_model;
  bool m_terminal;
  bool m_quiet;
  bool m_any = false;               // a record has come
  bool m_printed = false;           // a plain line was printed...
  std::uint32_t m_lastPrinted = 0;  // ...at this tick
  bool m_pending = false;           // a record came after the last plain line
};

struct Options {
  std::u16string url = platform::WidenUtf8(VALDRIS_FILELIST_URL);
  std::u16string folder;
  bool quiet = false;
  bool json = false;
  bool verify = false;
  bool control = false;  // commands on standard input
  unsigned connections = download::kDefaultConnections;
  std::uint64_t rateLimit = 0;
  bool quickCheck = VALDRIS_QUICK_CHECK_DEFAULT;
};

// Prints one JSON line at once: a reader sees each record as it happens.
void Emit(const CJsonLine& line) { std::cout << line.Line() << std::endl; }

// The run's summary in words: files downloaded, patched and already valid, and the bytes.
std::string SummaryWords(const download::RunSummary& summary) {
  return std::to_string(summary.nFetched) + " downloaded, " + std::to_string(summary.nPatched) + " patched, " +
         std::to_string(summary.nValid) + " already valid; " + Narrow(core::FormatByteSize(summary.nBytesFetched)) +
         " received for " + Narrow(core::FormatByteSize(summary.nBytesOfFiles)) + " of files";
}

// The last JSON line of a run or a check: how it ended and the program's exit code.
CJsonLine ResultLine(int exitCode, unsigned messageId, std::u16string_view message, std::u16string_view detail) {
  CJsonLine line("result");
  line.Bool("success", exitCode == kExitDone)
      .Bool("stopped", exitCode == kExitStopped)
      .Number("exit_code", static_cast<std::uint64_t>(exitCode))
      .Number("message_id", messageId)
      .Text("message", Narrow(std::u16string(message)))
      .Text("detail", Narrow(std::u16string(detail)));
  return line;
}

// The records as JSON lines: an entry's start, its progress (the speed of the last seconds and the
// time left for the whole list, as the window shows them), its end.
class JsonProgress {
 public:
  explicit JsonProgress(const filelist::CFileList& list) : m_list(list), m_model(list) {}

  void Update(const download::DownloadProgress& p) {
    m_model.Update(p, platform::TickCount32());
    const auto index = static_cast<std::size_t>(p.nFileIndex);
    const std::string name = index < m_list.m_vecFileInfo.size() ? m_list.m_vecFileInfo[index].Name : std::string();
    if (p.nFileIndex != m_nCurrent) {
      m_nCurrent = p.nFileIndex;
      m_nReceived = 0;
      Emit(CJsonLine("entry").Number("index", index).Text("name", name).Number("size", p.dwTotal));
    } else if (p.dwReceived < m_nReceived) {
      // The entry starts over (what came did not match the list, or a server sent the whole file
      // where a part was asked): said, so a reader does not take the drop for a fault of its own.
      Emit(CJsonLine("restart").Number("index", index).Text("name", name).Number("received", p.dwReceived));
    }
    m_nReceived = p.dwReceived;
    if (p.end != download::EntryEnd::None) {
      const char* how = p.end == download::EntryEnd::Valid     ? "valid"
                        : p.end == download::EntryEnd::Patched ? "patched"
                                                               : "downloaded";
      Emit(CJsonLine("done").Number("index", index).Text("name", name).Text("how", how).Number("size", p.dwTotal));
      return;
    }
    CJsonLine line("progress");
    line.Number("index", index)
        .Number("received", p.dwReceived)
        .Number("size", p.dwTotal)
        .Number("speed", m_model.RecentSpeed());
    if (const std::optional<std::uint32_t> left = m_model.ListSecondsLeft()) line.Number("seconds_left", *left);
    else line.Null("seconds_left");
    Emit(line.Number("total_percent", static_cast<std::uint64_t>(m_model.ListPercent())));
  }

 private:
  const filelist::CFileList& m_list;
  download::CProgressModel m_model;
  std::int32_t m_nCurrent = -1;
  std::uint64_t m_nReceived = 0;  // of the current entry, by its last record
};

// How far --verify is through the list, a few times a second and once at its end: `progress` events
// in JSON, a live line on a terminal (which makes way for each line of the report), so a launcher or
// a player can follow a check of a large install that reads for minutes.
class CheckProgress {
 public:
  CheckProgress(const filelist::CFileList& list, bool terminal, bool json)
      : m_files(list.m_vecFileInfo.size()), m_bytes(TotalOf(list)), m_terminal(terminal), m_json(json) {}

  void Checked(std::uint64_t size) {
    ++m_checked;
    m_checkedBytes += size;
    const std::uint32_t now = platform::TickCount32();
    if (m_checked != m_files && m_shownOnce && now - m_lastShown < kCheckProgressMs) return;
    m_shownOnce = true;
    m_lastShown = now;
    if (m_json) {
      Emit(CJsonLine("progress")
               .Text("phase", "check")
               .Number("checked", m_checked)
               .Number("files", m_files)
               .Number("checked_bytes", m_checkedBytes)
               .Number("bytes", m_bytes));
    } else if (m_terminal) {
      std::cerr << "\r\x1b[Kchecking " << m_checked << " of " << m_files << " files ("
                << Narrow(core::FormatByteSize(m_checkedBytes)) << " of " << Narrow(core::FormatByteSize(m_bytes)) << ")"
                << std::flush;
      m_drawn = true;
    }
  }
  // Before a line of the report, and at the end: the live line leaves the terminal's last line.
  void MakeWay() {
    if (!m_drawn) return;
    std::cerr << "\r\x1b[K" << std::flush;
    m_drawn = false;
  }

 private:
  static constexpr std::uint32_t kCheckProgressMs = 250;
  static std::uint64_t TotalOf(const filelist::CFileList& list) {
    std::uint64_t total = 0;
    for (const filelist::FileInfo& info : list.m_vecFileInfo) total += info.Size;
    return total;
  }
  const std::uint64_t m_files;
  const std::uint64_t m_bytes;
  const bool m_terminal;
  const bool m_json;
  std::uint64_t m_checked = 0;
  std::uint64_t m_checkedBytes = 0;
  bool m_shownOnce = false;
  std::uint32_t m_lastShown = 0;
  bool m_drawn = false;
};

// The command line; an exit code when the program ends here (help, version, wrong usage).
std::optional<int> ParseOptions(const std::vector<std::string>& argv, Options& options) {
  const std::size_t argc = argv.size();
  for (std::size_t i = 0; i < argc; ++i) {
    const std::string& arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << HelpText();
      return kExitDone;
    } else if (arg == "--version") {
      std::cout << "valdris-get " << core::kProgramVersionText << "\n";
      // Whether file lists are verified is part of what this build is.
      const std::vector<std::string> keys = trust::BuiltInTrustPolicy().keys;
      if (keys.empty()) std::cout << "trusted publisher keys: none (file lists are not verified)\n";
      for (const std::string& key : keys) std::cout << "trusted publisher key: " << key << "\n";
      return kExitDone;
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (arg == "--control=stdin" || (arg == "--control" && i + 1 < argc && argv[i + 1] == "stdin")) {
      if (arg == "--control") ++i;
      options.control = true;
    } else if (arg == "--control" || arg.rfind("--control=", 0) == 0) {
      std::cerr << "valdris-get: --control takes stdin (commands as JSON lines on standard input)\n";
      return kExitUsage;
    } else if (arg == "--quick-check") {
      options.quickCheck = true;
    } else if (arg == "--full-check") {
      options.quickCheck = false;
    } else if (arg == "--limit-rate" || arg.rfind("--limit-rate=", 0) == 0) {
      if (arg == "--limit-rate" && i + 1 >= argc) {
        std::cerr << "valdris-get: --limit-rate needs a value\n";
        return kExitUsage;
      }
      const std::string value = arg == "--limit-rate" ? std::string(argv[++i]) : arg.substr(13);
      const std::optional<std::uint64_t> rate = core::ParseByteRate(value);
      if (!rate) {
        std::cerr << "valdris-get: --limit-rate takes a rate such as 500K, 2M or 1.5M (0: no cap), not '" << value
                  << "'\n";
        return kExitUsage;
      }
      options.rateLimit = *rate;
    } else if (arg == "--progress" || arg.rfind("--progress=", 0) == 0) {
      if (arg == "--progress" && i + 1 >= argc) {
        std::cerr << "valdris-get: --progress needs a value\n";
        return kExitUsage;
      }
      const std::string value = arg == "--progress" ? std::string(argv[++i]) : arg.substr(11);
      if (value != "json" && value != "text") {
        std::cerr << "valdris-get: --progress takes json or text, not '" << value << "'\n";
        return kExitUsage;
      }
      options.json = value == "json";
    } else if (arg == "--connections" && i + 1 < argc) {
      const std::string value = argv[++i];
      char* end = nullptr;
      const unsigned long n = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > 16) {
        std::cerr << "valdris-get: --connections takes a number from 1 to 16, not '" << value << "'\n";
        return kExitUsage;
      }
      options.connections = static_cast<unsigned>(n);
    } else if (arg == "--cacert" || arg.rfind("--cacert=", 0) == 0) {
      if (arg == "--cacert" && i + 1 >= argc) {
        std::cerr << "valdris-get: --cacert needs a file\n";
        return kExitUsage;
      }
      const std::string file = arg == "--cacert" ? argv[++i] : arg.substr(9);
      // A certificate, or a few: a megabyte at most.
      constexpr std::uint64_t kLargestCertificateFile = 1u << 20;
      std::string pem, problem;
      if (!platform::ReadSmallFile(platform::WidenUtf8(file), kLargestCertificateFile, pem))
        problem = "cannot read " + file;
      else if (!net::CWininet::TrustOneMoreAuthority(pem, problem)) problem = file + ": " + problem;
      if (!problem.empty()) {
        std::cerr << "valdris-get: --cacert: " << problem << "\n";
        return kExitUsage;
      }
    } else if ((arg == "--filelist" || arg == "--folder") && i + 1 < argc) {
      // An empty value is a mistake (an unset variable in a script), not a wish for the default.
      if (argv[i + 1].empty()) {
        std::cerr << "valdris-get: " << arg << " needs a value\n";
        return kExitUsage;
      }
      // A path or address in another encoding would read as empty, and the default be used instead.
      std::u16string value = platform::WidenUtf8(argv[++i]);
      if (value.empty()) {
        std::cerr << "valdris-get: " << arg << " is not valid UTF-8 text\n";
        return kExitUsage;
      }
      (arg == "--filelist" ? options.url : options.folder) = std::move(value);
    } else {
      std::cerr << "valdris-get: unknown or incomplete option '" << arg << "'\n" << HelpText();
      return kExitUsage;
    }
  }
  if (options.folder.empty()) options.folder = core::GetDefaultInstallFolder();
  if (!platform::IsAbsolutePath(options.folder))
    options.folder = core::JoinPath(platform::CurrentFolder(), options.folder);
  return std::nullopt;
}

// Fetches and checks the file list; an exit code when the program ends here.
std::optional<int> FetchList(const Options& options, net::CHttpClient& client, filelist::CFileList& list) {
  trust::StartupFailure failure;
  client.SetRunningFlag(&g_running);
  if (trust::DownloadFileList(client, options.url, list, failure, trust::BuiltInTrustPolicy()) &&
      trust::CheckVersion(list, failure))
    return std::nullopt;
  if (!g_running.load()) {
    if (!options.quiet) std::cerr << "stopped" << std::endl;
    if (options.json) Emit(ResultLine(kExitStopped, 0, u"", u""));
    return kExitStopped;
  }
  std::cerr << "valdris-get: " << Narrow(failure.text) << std::endl;
  if (options.json) Emit(ResultLine(kExitFailed, failure.messageId, failure.text, u""));
  return kExitFailed;
}

// The result's JSON line with the run's summary.
void EmitRunResult(int exitCode, const download::DownloadResult& result) {
  CJsonLine line = ResultLine(exitCode, result.nMessageId, result.szMessage, result.strDetail);
  const download::RunSummary& summary = result.summary;
  Emit(line.Number("downloaded", summary.nFetched)
           .Number("patched", summary.nPatched)
           .Number("valid", summary.nValid)
           .Number("bytes_received", summary.nBytesFetched)
           .Number("bytes_of_files", summary.nBytesOfFiles));
}

// The run over the list, its progress shown until its result; the program's exit code.
int Run(const Options& options, filelist::CFileList&& taken, download::ListAnswer listAnswer) {
  const bool quiet = options.quiet;
  download::CMessageQueue queue;
  download::CDownloadThread worker(queue.Handle());
  // Held once, by the worker; the progress reads the names from its copy.
  worker.SetFileList(std::move(taken));
  const filelist::CFileList& list = worker.FileList();
  worker.SetDownloadPath(options.folder);
  worker.SetConnections(options.connections);
  worker.SetRateLimit(options.rateLimit);
  worker.SetQuickCheck(options.quickCheck);
  worker.SetListAnswer(std::move(listAnswer));
  worker.SetReportEntryEnds(options.json);
  if (!worker.Start()) {
    core::theLog.Write(core::LOG_ERROR, u"download thread start is failed");
    const std::u16string message = core::LoadResString(core::IDS_ERROR_TRY_LATER);
    std::cerr << "valdris-get: " << Narrow(message) << std::endl;
    if (options.json) Emit(ResultLine(kExitFailed, core::IDS_ERROR_TRY_LATER, message, u""));
    return kExitFailed;
  }
  Progress progress(list, platform::IsTerminal(platform::Stream::Err), quiet || options.json);
  JsonProgress json(list);
  const bool human = !quiet && !options.json;
  bool stopped = false;
  const auto finish = [&](const download::DownloadResult& result) {
    progress.Finish();
    const int code = result.bSuccess                                  ? kExitDone
                     : stopped                                          ? kExitStopped
                     : result.nMessageId == core::IDS_FOLDER_IN_USE     ? kExitFolderInUse
                                                                        : kExitFailed;
    if (options.json) EmitRunResult(code, result);
    if (code == kExitDone) {
      if (human) std::cout << "complete: every file is present and verified" << std::endl;
    } else if (code == kExitStopped) {
      if (human) std::cerr << "stopped; run again to resume" << std::endl;
    } else {
      std::cerr << "valdris-get: " << Narrow(result.szMessage) << std::endl;
      if (!result.strDetail.empty()) std::cerr << "  " << core::Printable(Narrow(result.strDetail)) << std::endl;
    }
    if (human) std::cout << "summary: " << SummaryWords(result.summary) << std::endl;
    return code;
  };
  // A launcher's commands: a pause ends the run (its parts kept, no connection left waiting on a
  // server), a resume starts the next from there; the worker's summary counts what the paused runs did.
  std::optional<valdrisget::CControlInput> control;
  if (options.control) control.emplace();
  bool paused = false;
  int pausedResults = 0;  // results of paused runs still to come
  download::RunSummary before;
  const auto answer = [&](const char* event, const char* words) {
    if (options.json) Emit(CJsonLine(event));
    else if (!quiet) std::cerr << (platform::IsTerminal(platform::Stream::Err) ? "\r\x1b[K" : "") << words << std::endl;
  };
  const auto obey = [&](const valdrisget::ControlCommand& command) {
    using Kind = valdrisget::ControlCommand::Kind;
    switch (command.kind) {
      case Kind::Pause:
        if (!paused && !stopped) {
          core::theLog.Write(core::LOG_INFO, u"file download pause");
          worker.Stop();
          paused = true;
          ++pausedResults;
        }
        answer("paused", "paused");
        break;
      case Kind::Resume:
        if (paused && g_running.load()) {
          core::theLog.Write(core::LOG_INFO, u"file download resume");
          paused = !worker.Start();
        }
        answer("resumed", paused ? "not resumed" : "resumed");
        break;
      case Kind::LimitRate:
        worker.ChangeRateLimit(command.rate);
        if (options.json) Emit(CJsonLine("limit-rate").Number("rate", command.rate));
        else if (!quiet) std::cerr << "speed limit: " << (command.rate == 0 ? std::string("none") : Narrow(core::FormatSpeed(command.rate))) << std::endl;
        break;
      case Kind::Stop: g_running = false; break;
      case Kind::Bad:
        if (options.json) Emit(CJsonLine("error").Text("message", command.problem));
        else std::cerr << "valdris-get: " << command.problem << std::endl;
        break;
    }
  };
  for (;;) {
    // A few commands at a time, so a signal and the run's records are looked at between them
    // whatever comes in.
    for (std::size_t obeyed = 0; control && obeyed < valdrisget::CControlInput::kMostWaiting; ++obeyed) {
      const std::optional<valdrisget::ControlCommand> command = control->Next();
      if (!command) break;
      obey(*command);
    }
    if (!g_running.load() && !stopped) {
      stopped = true;
      if (paused && pausedResults == 0) {
        // No run is going on: the stop ends the program at once.
        download::DownloadResult result;
        result.summary = before;
        return finish(result);
      }
      worker.Stop();  // the run ends and posts its result
    }
    download::CMessageQueue::Message message;
    if (!queue.Wait(message, 250)) {
      progress.Draw();
      continue;
    }
    std::unique_ptr<download::DownloadResult> ended;
    download::DispatchRecord(
        message.id, std::move(message.record),
        [&](std::unique_ptr<download::DownloadProgress> record) {
          if (options.json) json.Update(*record);
          else progress.Update(*record);
        },
        [&ended](std::unique_ptr<download::DownloadResult> record) { ended = std::move(record); });
    if (ended && pausedResults > 0) {
      // A paused run's end: its work counts, the program goes on.
      --pausedResults;
      before = ended->summary;  // the worker's count spans the runs it went on with
      if (stopped && paused && pausedResults == 0) {
        download::DownloadResult result;
        result.summary = before;
        return finish(result);
      }
      continue;
    }
    if (!ended) {
      // Records come far more often than anything shows them: taken a few at a time, so the worker
      // is not stopped to wake this thread for each.
      if (queue.Empty()) std::this_thread::sleep_for(std::chrono::milliseconds(kGatherRecordsMs));
      continue;
    }
    return finish(*ended);
  }
}

// Reports what a run would do with each entry, writing nothing into the install folder; 0 when
// nothing is to do.
int Verify(const Options& options, const filelist::CFileList& list) {
  net::CHttpClient client;
  client.SetRunningFlag(&g_running);
  download::CInstallCheck check(list, options.folder, client, g_running);
  if (std::u16string problem; !check.Ready(problem)) {
    core::theLog.Write(core::LOG_ERROR, u"file list servers are invalid - %s", problem);
    const std::u16string message = core::LoadResString(core::IDS_INVALID_FILE_LIST);
    std::cerr << "valdris-get: " << Narrow(message) << std::endl;
    if (options.json) Emit(ResultLine(kExitFailed, core::IDS_INVALID_FILE_LIST, message, u""));
    return kExitFailed;
  }
  std::size_t toDo = 0;
  std::uint64_t toFetch = 0;
  CheckProgress progress(list, platform::IsTerminal(platform::Stream::Err) && !options.quiet, options.json);
  for (std::size_t i = 0; i < list.m_vecFileInfo.size(); ++i) {
    const filelist::FileInfo& info = list.m_vecFileInfo[i];
    download::EntryCheck entry;
    if (!check.Check(i, entry)) {
      progress.MakeWay();
      if (!options.quiet && !options.json) std::cerr << "stopped" << std::endl;
      if (options.json) Emit(ResultLine(kExitStopped, 0, u"", u""));
      return kExitStopped;
    }
    const std::string_view state = download::InstallStateName(entry.state);
    if (entry.state != download::InstallState::Valid || !entry.leftovers.empty()) ++toDo;
    toFetch += entry.toFetch;
    if (options.json) {
      CJsonLine line("check");
      line.Number("index", i).Text("name", info.Name).Number("size", info.Size).Text("state", state);
      line.Number("on_disk", entry.onDisk).Number("to_fetch", entry.toFetch);
      if (entry.code != 0) line.Number("code", entry.code);
      if (!entry.leftovers.empty()) line.Number("leftovers", entry.leftovers.size());
      Emit(line);
    } else if (!options.quiet) {
      progress.MakeWay();
      std::string words = std::string(state) + std::string(10 - state.size(), ' ') + core::Printable(info.Name);
      if (entry.state == download::InstallState::Blocked)
        words += "  (" + Narrow(std::u16string(platform::ErrorReason(entry.code))) + ")";
      else if (entry.toFetch > 0) words += "  (" + Narrow(core::FormatByteSize(entry.toFetch)) + " to fetch)";
      std::cout << words << "\n";
      for (const std::u16string& leftover : entry.leftovers)
        std::cout << "leftover  " << core::Printable(Narrow(leftover)) << "\n";
      std::cout.flush();  // the report's line before the live line that follows it
    }
    progress.Checked(info.Size);
  }
  progress.MakeWay();
  // A full check: what it found valid is recorded for the next quick check.
  if (const std::u16string record = checks::StampRecordPathFor(options.folder); !record.empty())
    checks::CStampRecord::Save(record, options.folder, list, check.Verified());
  const int code = toDo == 0 ? kExitDone : kExitFailed;
  if (options.json) {
    CJsonLine line = ResultLine(code, 0, u"", u"");
    Emit(line.Number("to_do", toDo).Number("bytes_to_fetch", toFetch));
  } else if (!options.quiet) {
    if (toDo == 0) std::cout << "nothing to do: every file is present and valid" << std::endl;
    else
      std::cout << toDo << " of " << list.m_vecFileInfo.size()
                << " files need a run: " << Narrow(core::FormatByteSize(toFetch)) << " to fetch" << std::endl;
  }
  return code;
}

} // namespace

int main(int argc, char** argv) {
  // First made, last gone: every line, the help and the last message included, reads right in a console.
  const platform::CConsoleText consoleText;
  Options options;
  if (const std::optional<int> ended = ParseOptions(platform::CommandLineArguments(argc, argv), options))
    return *ended;
  // The authority this build trusts besides the system's, as --cacert's is.
  trust::TrustBuiltInAuthority();
  // Ends after everything else: a console closed mid-run waits for the orderly stop.
  const platform::CStopRequests stopRequests(&g_running);
  core::InitLog();
  filelist::CFileList list;
  // Kept until the run ends: the connection that brought the list stays in the transport's pool for
  // the run's first request instead of a new one (a TLS handshake and round trips far away).
  net::CHttpClient listClient;
  if (const std::optional<int> ended = FetchList(options, listClient, list)) return *ended;
  if (options.json)
    Emit(CJsonLine("start")
             .Number("files", static_cast<std::uint64_t>(list.m_nTotalCount))
             .Number("bytes", list.m_nTotalSize)
             .Text("folder", Narrow(options.folder))
             .Bool("verify", options.verify));
  else if (!options.quiet)
    std::cout << list.m_nTotalCount << " files, " << Narrow(core::FormatByteSize(list.m_nTotalSize)) << ", into "
              << core::Printable(Narrow(options.folder)) << std::endl;
  return options.verify ? Verify(options, list) : Run(options, std::move(list), download::ListAnswerOf(listClient));
}
