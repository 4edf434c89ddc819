// Real children through the POSIX runner and launcher.

#include "platform/linux/posix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
using namespace std::chrono_literals;
using test::eventually;
using test::TempDir;
using ::testing::HasSubstr;

ProcessSpec sh(std::string script, std::optional<std::chrono::milliseconds> limit = 30s) {
  return ProcessSpec{.program = "sh", .args = {"-c", std::move(script)}, .stdin_mode = StdinMode::Null, .limit = limit};
}

// True once the process is gone or a zombie: it can no longer run.
bool process_finished(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// A named pipe a child reads one line from: it blocks there until the
// test opens the gate. The test holds the pipe open for reading and
// writing, so neither side's open blocks and the line waits in the pipe
// whenever the child comes to read it.
class Gate {
 public:
  explicit Gate(const std::filesystem::path& at) : path_(at) {
    if (::mkfifo(at.c_str(), 0600) == 0) fd_ = ::open(at.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Gate() {
    open();
    if (fd_ >= 0) ::close(fd_);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  bool ok() const { return fd_ >= 0; }
  // `read line < PATH` in a child's script waits for the gate.
  std::string wait_in_child() const { return "read line < '" + path_.string() + "'"; }
  void open() {
    if (fd_ >= 0 && !opened_) opened_ = ::write(fd_, "go\n", 3) == 3;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool opened_ = false;
};

// Every behaviour runs with both ways of learning of the exit.
class Runner : public ::testing::TestWithParam<bool> {
 protected:
  PosixProcessRunner runner{PosixProcessRunner::Options{.use_pidfd = GetParam()}};
};
INSTANTIATE_TEST_SUITE_P(Wait, Runner, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Pidfd" : "HelperThread"; });

TEST_P(Runner, ExitCodesSignalsAndStreams) {
  struct Row {
    const char* name;
    std::string script;
    ProcessEnd end;
    int code_or_signal;
    std::string out, err;
  };
  std::vector<Row> rows = {
      {"plain exit", "echo hello", ProcessEnd::Exited, 0, "hello\n", ""},
      {"failure code keeps output", "printf x; exit 3", ProcessEnd::Exited, 3, "x", ""},
      {"standard error only", "echo oops >&2", ProcessEnd::Exited, 0, "", "oops\n"},
      {"both streams", "echo out; echo err >&2; exit 1", ProcessEnd::Exited, 1, "out\n", "err\n"},
      {"killed by a signal", "echo before; kill -9 $$", ProcessEnd::Signaled, SIGKILL, "before\n", ""},
      {"invalid UTF-8 is kept as bytes", "printf '\\377ab\\303'", ProcessEnd::Exited, 0,
       "\xff"
       "ab\xc3",
       ""},
      {"no output at all", "true", ProcessEnd::Exited, 0, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = runner.run(sh(row.script));
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ(r->end, row.end);
    EXPECT_EQ(row.end == ProcessEnd::Signaled ? r->signal : r->exit_code, row.code_or_signal);
    EXPECT_EQ(r->out, row.out);
    EXPECT_EQ(r->err, row.err);
    EXPECT_FALSE(r->truncated);
    EXPECT_FALSE(r->read_error);
  }
}

TEST_P(Runner, ArgumentsArriveUnchangedWithoutAShell) {
  std::vector<std::string> args = {"[%s]\n", "a b", "", "$HOME", "'q' \"d\"", "; rm -rf x", "*", "-n"};
  auto r = runner.run(ProcessSpec{.program = "printf", .args = args, .stdin_mode = StdinMode::Null, .limit = 30s});
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->out, "[a b]\n[]\n[$HOME]\n['q' \"d\"]\n[; rm -rf x]\n[*]\n[-n]\n");
}

TEST_P(Runner, MebibyteOnBothStreamsDoesNotStall) {
  // Far more than a pipe holds, on both pipes at once: a runner that reads
  // only after the exit, or one pipe at a time, would stall into the limit.
  auto r = runner.run(sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; echo end", 60s));
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->end, ProcessEnd::Exited);
  EXPECT_EQ(r->out.size(), 1048576u + 4);
  EXPECT_EQ(r->out.substr(r->out.size() - 4), "end\n");
  EXPECT_EQ(r->err.size(), 1048576u);
}

TEST_P(Runner, GrandchildHoldingThePipeDoesNotHoldTheCall) {
  // The grandchild keeps the write end open for 60 s, well past the limit.
  auto r = runner.run(sh("sleep 60 & echo $!", 20s));
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->end, ProcessEnd::Exited);
  pid_t grandchild = std::stoi(r->out);
  EXPECT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST_P(Runner, PastTheLimitTheWholeGroupIsKilled) {
  TempDir tmp;
  auto pid_file = tmp / "grandchild";
  auto start = std::chrono::steady_clock::now();
  auto r = runner.run(sh("sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; sleep 60", 500ms));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->end, ProcessEnd::TimedOut);
  EXPECT_EQ(r->out, "started\n");  // output before the kill is kept
  // Structural, not a timing claim: far below the child's own 60 s.
  EXPECT_LT(elapsed, 20s);
  pid_t grandchild = std::stoi(tmp.read("grandchild"));
  EXPECT_TRUE(eventually([&] { return process_finished(grandchild); })) << "grandchild " << grandchild << " survived";
}

TEST_P(Runner, LimitZeroStopsAChildThatHasNotExited) {
  auto r = runner.run(sh("sleep 60", 0ms));
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->end, ProcessEnd::TimedOut);
}

TEST_P(Runner, NoLimitOrAHugeOneWaitsForTheEnd) {
  for (auto limit : {std::optional<std::chrono::milliseconds>{}, std::optional(std::chrono::milliseconds::max())}) {
    auto r = runner.run(sh("sleep 0.3; echo done", limit));
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ(r->end, ProcessEnd::Exited);
    EXPECT_EQ(r->out, "done\n");
  }
}

TEST_P(Runner, ShortRunFinishesBesideALongOne) {
  TempDir tmp;
  Gate gate(tmp / "gate");
  ASSERT_TRUE(gate.ok());
  const auto started = tmp / "started";
  std::atomic<bool> long_done{false};
  // The long run ends only once the gate opens, after the short one; its
  // limit ends it (and fails the test) if the short one waits for it.
  std::thread long_run([&] {
    auto r = runner.run(sh(": > '" + started.string() + "'; " + gate.wait_in_child() + "; echo long", 60s));
    EXPECT_TRUE(r.ok() && r->out == "long\n") << r;
    long_done = true;
  });
  const bool long_started = eventually([&] { return std::filesystem::exists(started); });
  auto r = long_started ? runner.run(sh("echo short")) : Result<ProcessOutcome>(fail("the long run did not start"));
  bool long_was_running = !long_done;
  gate.open();
  long_run.join();
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->out, "short\n");
  EXPECT_TRUE(long_was_running) << "the short run waited for the long one";
}

TEST_P(Runner, MissingProgramFailsToStart) {
  for (std::string program : {"tovali-no-such-program", "/nonexistent/tovali/prog", ""}) {
    SCOPED_TRACE(program);
    auto r = runner.run(ProcessSpec{.program = program, .limit = 5s});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, kProcessStartFailed);
    EXPECT_THAT(r.error().message, HasSubstr("No such file or directory (os error 2)"));
  }
}

TEST_P(Runner, DiscardedStandardErrorAndNullStandardInput) {
  ProcessSpec spec = sh("echo hidden >&2; cat; echo visible");
  spec.stderr_mode = StderrMode::Discard;
  auto r = runner.run(spec);
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->out, "visible\n");  // cat read an empty standard input
  EXPECT_EQ(r->err, "");
}

TEST_P(Runner, OurOwnDescriptorsDoNotLeakIntoTheChild) {
  TempDir tmp;
  auto marker = tmp.write("leak-marker", "x");
  int fd = ::open(marker.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  auto r = runner.run(sh("ls -l /proc/$$/fd"));
  ::close(fd);
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_THAT(r->out, ::testing::Not(HasSubstr("leak-marker")));
}

TEST(Runner, ExitStatusSurvivesAnIgnoredSigchld) {
  // In a child process of its own: the disposition is process-wide.
  EXPECT_EXIT(
      {
        ::signal(SIGCHLD, SIG_IGN);
        PosixProcessRunner runner;
        auto r = runner.run(sh("exit 7"));
        std::_Exit(r.ok() && r->end == ProcessEnd::Exited && r->exit_code == 7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Launcher, StartsWithoutWaitingAndReapsTheChild) {
  TempDir tmp;
  Gate gate(tmp / "gate");
  ASSERT_TRUE(gate.ok());
  PosixLauncher launcher;
  auto pid_file = tmp / "pid";
  // The child ends only once the gate opens: a launch that waited for it
  // would not return before the deadline.
  auto launched = std::async(std::launch::async, [&] {
    return launcher.launch("sh", {"-c", "echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() +
                                            ".tmp' '" + pid_file.string() + "'; " + gate.wait_in_child()});
  });
  const bool returned = launched.wait_for(60s) == std::future_status::ready;
  if (!returned) gate.open();
  ASSERT_TRUE(returned) << "launch waited for the child";
  auto r = launched.get();
  ASSERT_TRUE(r.ok()) << r;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
  pid_t pid = std::stoi(tmp.read("pid"));
  EXPECT_FALSE(process_finished(pid)) << "the child ended before its gate opened";
  gate.open();
  // Reaped, not a zombie: /proc no longer knows it.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

TEST(Launcher, MissingProgramIsTheSystemsText) {
  PosixLauncher launcher;
  auto r = launcher.launch("tovali-no-such-program", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovali
