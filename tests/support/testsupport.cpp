/*
 * Supplies the test helpers: fixture paths, reading whole files, running programs through /bin/sh
 * with their output captured, temporary directories and scoped environment variables. RunProgram
 * blocks until the program ends, and each of its runs uses its own TempDir for the output files.
 * ChildProcess starts the program in the background, and Wait reaps it before reading the captured
 * files. Those files live in the object's TempDir, so they disappear together with the object.
 */
#include "testsupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cehost::test {

std::filesystem::path SourcePath(const std::string& relative) {
  const char* root = std::getenv("CEHOST_SOURCE_DIR");
  // Without the variable, the path is relative to the current directory.
  std::filesystem::path base = root ? root : std::filesystem::current_path();
  return base / relative;
}

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  // The extra parentheses stop the declaration from being parsed as a function; a file that cannot
  // be opened gives an empty vector.
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CommandOutcome RunProgram(const std::string& program, const std::string& args) {
  TempDir dir;
  // Standard output and error go to files in a directory that is removed on return, after both
  // have been read.
  const std::string command = "'" + program + "' " + args + " >'" + (dir / "out").string() + "' 2>'" +
                              (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  CommandOutcome run;
  // A program ended by a signal gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFileText(dir / "out");
  run.err = ReadFileText(dir / "err");
  return run;
}

ChildProcess::ChildProcess(const std::string& program, const std::string& args) {
  // exec replaces the shell with the program, so pid_ is the program itself and any signals reach
  // it rather than the shell.
  const std::string command = "exec '" + program + "' " + args + " >'" + (dir_ / "out").string() + "' 2>'" +
                              (dir_ / "err").string() + "'";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  // On failure pid_ stays -1, so Signal, Wait and the destructor all do nothing.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return;
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !done_) {
    // The child is reaped after being killed, so no zombie is left behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::Signal(int signal) { return pid_ > 0 && !done_ && kill(pid_, signal) == 0; }

CommandOutcome ChildProcess::Wait(int timeoutMs) {
  CommandOutcome run;
  if (pid_ <= 0 || done_) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  // Polls every 5 ms; waitpid returns 0 while the child is still running.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child did not end within " << timeoutMs << " ms";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Once the pid has been reaped it may belong to another process, so this flag stops Signal and
  // the destructor from using it.
  done_ = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFileText(dir_ / "out");
  run.err = ReadFileText(dir_ / "err");
  return run;
}

size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cehost-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place in the string's own buffer, so pattern then holds
  // the name of the directory it created.
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is saved before any change, so the destructor can restore it, or unset the
  // variable if it had no value.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace cehost::test
