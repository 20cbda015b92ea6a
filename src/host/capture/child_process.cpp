#include "host/capture/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

#include "host/files/output_file.h"

extern char** environ;

namespace host::capture {

std::optional<std::filesystem::path> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::filesystem::path dir{std::string(dirs.substr(0, colon))};
    if (dir.empty()) dir = ".";
    auto candidate = dir / name;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& errorLog, bool feedStdin, int stdoutFd) {
  int fds[2] = {-1, -1};
  if (feedStdin && ::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feedStdin)
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  // The child starts with default signal handling, whatever the caller uses, and with the
  // signals that stop a run blocked: one sent to the caller's process group while the child
  // is still in it (between its start and its own group) would otherwise stay pending and
  // kill it at its first instruction. The caller ends it by closing its input, or kills it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t stops, all;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &stops);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A process group of its own: the terminal's Ctrl+C is for the caller, which then still
  // needs the child to finish its work.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int err = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (feedStdin) ::close(fds[0]);
  if (err != 0) {
    if (feedStdin) ::close(fds[1]);
    pid_ = -1;
    throw std::system_error(err, std::generic_category(), program.string());
  }
  stdin_ = feedStdin ? fds[1] : -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill();
    wait();
  }
  closeStdin();
}

PipeSignalHeld::PipeSignalHeld() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  sigset_t pending;
  sigpending(&pending);
  wasPending_ = sigismember(&pending, SIGPIPE);
}

PipeSignalHeld::~PipeSignalHeld() {
  timespec zero{0, 0};
  if (!wasPending_) sigtimedwait(&pipe_, nullptr, &zero);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool ChildProcess::write(const void* data, std::size_t size) {
  if (stdin_ < 0) return false;
  PipeSignalHeld held;
  return WriteAll(stdin_, data, size);
}

void ChildProcess::closeStdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

namespace {

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int ChildProcess::wait() {
  closeStdin();
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return got < 0 ? -1 : ExitStatus(status);
}

std::optional<int> ChildProcess::poll() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == 0 || (got < 0 && errno == EINTR)) return std::nullopt;
  pid_ = -1;
  closeStdin();
  return got < 0 ? -1 : ExitStatus(status);
}

void ChildProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

}  // namespace host::capture
