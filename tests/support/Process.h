#pragma once
// Runs a program of the project as a child process, with its output captured in files.
#include <csignal>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

class ChildProcess {
 public:
  // With `input`, the child's standard input is a pipe that Send writes to (else it is this one's).
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& stateHome,
               bool input = false)
      : m_out(m_dir / "stdout"), m_err(m_dir / "stderr") {
    int pipeEnds[2] = {-1, -1};
    if (input && ::pipe(pipeEnds) != 0) pipeEnds[0] = pipeEnds[1] = -1;
    m_pid = ::fork();
    if (m_pid == 0) {
      if (pipeEnds[0] >= 0) {
        ::dup2(pipeEnds[0], 0);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
      }
      setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
      if (freopen(m_out.c_str(), "w", stdout) == nullptr || freopen(m_err.c_str(), "w", stderr) == nullptr) _exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    m_input = pipeEnds[1];
  }
  ~ChildProcess() {
    CloseInput();
    if (m_pid > 0 && !m_done) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
  }
  void Signal(int signal) { ::kill(m_pid, signal); }
  int Pid() const { return m_pid; }
  // Writes to the child's standard input (made with `input`).
  bool Send(const std::string& text) {
    std::size_t sent = 0;
    while (m_input >= 0 && sent < text.size()) {
      const ssize_t n = ::write(m_input, text.data() + sent, text.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return m_input >= 0;
  }
  void CloseInput() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
  }
  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    if (!m_done) {
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_done = true;
    }
    return m_status;
  }
  std::string Out() const { return ReadBytes(m_out); }
  std::string Err() const { return ReadBytes(m_err); }

 private:
  TempDir m_dir;
  std::filesystem::path m_out;
  std::filesystem::path m_err;
  pid_t m_pid = -1;
  int m_input = -1;
  bool m_done = false;
  int m_status = -1;
};

} // namespace testsupport
