// Runs the built executable `quorvanel` as a person or a script would: its device settings on
// the command line, its standard input and error through pipes, SIGTERM to end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/app_fixtures.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The executable, built next to the test programs (build/app/quorvanel beside build/tests/).
std::filesystem::path executable() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" /
         "quorvanel";
}

class Process {
 public:
  explicit Process(const std::vector<std::string>& arguments) {
    int input[2];
    int error[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    std::vector<std::string> argv{executable().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(error[1]);
    input_ = input[1];
    error_ = error[0];
  }
  ~Process() {
    closeInput();
    if (error_ >= 0) ::close(error_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void write(const std::string& text) {
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }

  // Reads standard error until it holds `text` (true) or it ends or the deadline passes (false).
  bool waitForError(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (stderr_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Reads standard error to its end and reaps the process; its wait status, or none at the
  // deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!readSome(static_cast<int>(left.count()))) break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exited_ = true;
    return status;
  }
  const std::string& errorText() const { return stderr_; }

 private:
  // False at the end of standard error or at the deadline.
  bool readSome(int timeoutMs) {
    pollfd fd{error_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const auto n = ::read(error_, buffer, sizeof buffer);
    if (n <= 0) return false;
    stderr_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int error_ = -1;
  bool exited_ = false;
  std::string stderr_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class QuorvanelProcess : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(executable()))
        << executable() << " is missing: build the target quorvanel before running these tests";
  }
};

TEST_F(QuorvanelProcess, WithoutABundleReportsItServesInputAndEndsCleanlyOnSigterm) {
  apptest::TempPackage package;
  Process app({"--app", package.path().string(), "--network", "cellular"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForError("No bundle URL present")) << app.errorText();

  // System events are still served: the delegate answers, and a line that is no command is
  // reported without ending anything.
  app.write("orientations\nnot-a-command yet\n");
  ASSERT_TRUE(app.waitForError("[device] orientations: portrait")) << app.errorText();
  ASSERT_TRUE(app.waitForError("unknown command 'not-a-command'")) << app.errorText();
  app.closeInput();  // end of input is not the end of the app

  app.signal(SIGTERM);
  const auto status = app.waitForExit();
  ASSERT_TRUE(status) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(occurrences(app.errorText(), "No bundle URL present"), 1u) << app.errorText();
}

TEST_F(QuorvanelProcess, UnknownOrMalformedSettingsEndItWithStatusTwo) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"--network", "3g"},
        std::vector<std::string>{"--app"}}) {
    Process app(arguments);
    ASSERT_TRUE(app.started());
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << arguments[0];
    EXPECT_EQ(WEXITSTATUS(*status), 2) << arguments[0];
    EXPECT_NE(app.errorText().find("quorvanel: "), std::string::npos) << app.errorText();
    EXPECT_NE(app.errorText().find("usage: "), std::string::npos) << app.errorText();
  }
}

}  // namespace
