// The runner's dealings with the shell and the child: arguments, the
// environment, descriptors, the time limit and a failing pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/fake_vboxmanage.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "vm/quote_arg.h"
#include "vm/shell_command.h"
#include "vm/vbm_popen.h"

namespace {

// Splits NUL-terminated pieces.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // A piece counts only once its NUL is found, so empty arguments are kept ("a\0\0" gives "a" and
  // "") and text after the last NUL is dropped.
  for (size_t end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1) {
    pieces.push_back(text.substr(start, end - start));
  }
  return pieces;
}

// True when `pid` is gone or only a zombie waiting for its parent.
bool process_ended(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may contain ")" itself, so the last one is taken.
  // The state letter follows it, as in "12 (sleep) Z 1".
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// Measures real time with the steady clock, not with MANUAL_CLOCK, because processes end in real
// time. The condition is tested before the limit, so it is checked at least once.
bool wait_until(bool (*done)(int), int pid, double seconds) {
  auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using VBM_PROCESS_TEST = FAKE_VBOXMANAGE_TEST;

}  // namespace

TEST_F(VBM_PROCESS_TEST, QuotedValuesArriveUnchangedAndRunNothing) {
  MANUAL_CLOCK clock;
  // Ends each argument with a NUL, the one byte no argument can hold, so blanks, quotes and empty
  // values can be told apart afterwards.
  fake_vboxmanage("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > args");
  const std::vector<std::string> values = {
      "say \"hi\"",
      "it's",
      "$(touch marker)",
      "`touch marker`",
      "back\\slash\\",
      "a; touch marker",
      "a && touch marker",
      "two  spaces ",
      "$HOME ${PATH} $$ \\$",
      "",
      slot + "/my slot's \"dir\"",
  };
  std::string command = "modifyvm";
  for (const std::string& value : values) command += " " + quote_arg(value);
  std::string output;
  EXPECT_EQ(vbm_popen(command, output, "modify", true, false, true), 0);
  // The "-q" comes from vbm_popen, which puts it ahead of the caller's arguments.
  std::vector<std::string> expected = {"-q", "modifyvm"};
  expected.insert(expected.end(), values.begin(), values.end());
  EXPECT_EQ(split_nul(read_file("args")), expected);
  // Would exist if one of the substitutions, ";" or "&&" among the values had been run.
  EXPECT_FALSE(path_exists("marker"));
}

// The shell puts PWD into the environment of what it runs; keldrun does
// not, so the environment VBoxManage was started with tells whether a shell
// stood between.
TEST_F(VBM_PROCESS_TEST, ShellOnlyForLinesOutsideTheQuotingForm) {
  const std::string SHOW_START =
      "echo \"PWD given: $(tr '\\0' '\\n' < /proc/$$/environ | grep -c "
      "'^PWD=') $*\"";
  struct ROW {
    const char* name;
    std::string script;  // bin/VBoxManage; no "#!" line when it starts "-"
    const char* line;
    const char* output;
    int result;
  } rows[] = {
      {"quoted form: started directly", SHOW_START,
       "VBoxManage -q showvminfo \"a b\" --machinereadable ",
       "PWD given: 0 -q showvminfo a b --machinereadable\n", 0},
      {"other line: through the shell", SHOW_START,
       "VBoxManage -q list vms; echo \"second $((1 + 1))\"",
       "PWD given: 1 -q list vms\nsecond 2\n", 0},
      {"no \"#!\" line: the shell runs it", "-echo \"ran $1\"", "VBoxManage -q",
       "ran -q\n", 0},
      {"not on PATH: the shell's message and status", "",
       "VBoxManage -q list vms",
       "VBoxManage: not found\nShell exit status: 127\n", ERR_EXEC},
  };
  const char* pwd = getenv("PWD");
  std::string saved_pwd = pwd ? pwd : "";
  MANUAL_CLOCK clock;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("bin/VBoxManage");
    if (row.script.empty()) {
      only_slot_bin_on_path();
    } else {
      setenv("PATH", (slot + "/bin:" + saved_path).c_str(), 1);
    }
    if (row.script[0] == '-') {
      write_file("bin/VBoxManage", row.script.substr(1) + "\n");
      ASSERT_EQ(chmod("bin/VBoxManage", 0755), 0);
    } else if (!row.script.empty()) {
      fake_vboxmanage(row.script);
    }
    unsetenv("PWD");
    std::string output;
    STDERR_CAPTURE capture;
    int result = vbm_popen_once(row.line, output);
    EXPECT_EQ(capture.stop(), "");
    EXPECT_EQ(result, row.result);
    if (!row.script.empty()) {
      EXPECT_EQ(output, row.output);
    } else {
      EXPECT_NE(output.find(row.output), std::string::npos) << output;
    }
  }
  if (pwd) setenv("PWD", saved_pwd.c_str(), 1);
}

TEST_F(VBM_PROCESS_TEST, LongOutputArrivesWhole) {
  MANUAL_CLOCK clock;
  std::string text;
  for (int i = 0; text.size() < 300000; ++i)
    text += "line " + std::to_string(i) + "\n";
  write_file("long.txt", text);
  // Each half is far larger than a pipe holds by default on Linux, so the reader has to empty the
  // pipe while the child is still writing, or both would wait for ever. The second half goes to
  // standard error and must follow the first in the same text.
  fake_vboxmanage("cat long.txt; cat long.txt >&2");
  std::string output;
  EXPECT_EQ(vbm_popen_once("VBoxManage -q list vms", output), 0);
  EXPECT_EQ(output, text + text);
}

// The output comes in blocks of 16 KiB, and a command that ends at once is
// read only when its pipe closes: every size around a block or the pipe's
// 64 KiB arrives whole, with nothing after it.
TEST_F(VBM_PROCESS_TEST, OutputOfEverySizeAroundABlockArrivesWhole) {
  MANUAL_CLOCK clock;
  fake_vboxmanage("head -c \"$3\" sized.txt");
  std::string text;
  for (int i = 0; text.size() < 70000; ++i)
    text += "line " + std::to_string(i) + "\n";
  write_file("sized.txt", text);
  for (size_t size : {0, 1, 16383, 16384, 16385, 32768, 65535, 65536, 65537}) {
    SCOPED_TRACE(size);
    std::string output;
    EXPECT_EQ(
        vbm_popen_once("VBoxManage -q list " + std::to_string(size), output),
        0);
    EXPECT_EQ(output, text.substr(0, size));
  }
}

// Whatever the size, the first and last parts arrive as written, the last
// from a line start, with the number of bytes between them named.
TEST_F(VBM_PROCESS_TEST, FloodOfOutputKeepsItsHeadAndTail) {
  MANUAL_CLOCK clock;
  const std::string ERROR_LINE =
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n";
  // The largest output that is handed over unshortened; one byte more brings in the mark.
  const size_t WHOLE = kCommandOutputHead + kCommandOutputTail;
  struct ROW {
    const char* name;
    size_t size;
  } rows[] = {
      {"just fits", WHOLE},
      {"one byte over", WHOLE + 1},
      {"many times over", 5 * WHOLE},
  };
  fake_vboxmanage("cat flood.txt");
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text;
    for (int i = 0; text.size() < row.size; ++i)
      text += "listing line " + std::to_string(i) + "\n";
    // Cuts the filler so that the error line ends exactly at the wanted size. The code then stands
    // only in the tail, and the result proves that the tail is what gets read.
    text.resize(row.size - ERROR_LINE.size());
    text += ERROR_LINE;
    write_file("flood.txt", text);
    std::string output;
    EXPECT_EQ(vbm_popen_once("VBoxManage -q list vms", output), VBM_E_FAIL);
    if (row.size == WHOLE) {
      EXPECT_EQ(output, text);
      continue;
    }
    ASSERT_EQ(
        output.compare(0, kCommandOutputHead, text, 0, kCommandOutputHead), 0);
    size_t left_out = 0;
    int mark_length = 0;
    // %n is not counted in the return value, so 1 means only that the number was read. mark_length
    // stays 0 if the words after it differ, which the next assertion catches.
    ASSERT_EQ(sscanf(output.c_str() + kCommandOutputHead,
                     "\n[... %zu bytes of output left out ...]\n%n", &left_out,
                     &mark_length),
              1);
    ASSERT_GT(mark_length, 0);
    std::string tail = output.substr(kCommandOutputHead + mark_length);
    // May be shorter than the limit, as the tail is moved on to the next line start.
    EXPECT_LE(tail.size(), kCommandOutputTail);
    // Head, left-out bytes and tail must add up to the full size, which checks the number named in
    // the mark.
    EXPECT_EQ(kCommandOutputHead + left_out + tail.size(), text.size());
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_EQ(text[text.size() - tail.size() - 1], '\n');
  }
}

TEST_F(VBM_PROCESS_TEST, ChildGetsCLocaleAndOneStreamOfText) {
  MANUAL_CLOCK clock;
  fake_vboxmanage(
      "echo \"LC_ALL=$LC_ALL LANG=$LANG MARK=$KELDRUN_MARK\"\n"
      "echo 'VBoxManage: error: on standard error' >&2");
  // A foreign locale is set to show that the child gets LC_ALL=C regardless. LANG may pass through
  // unchanged, because LC_ALL takes precedence over it.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  setenv("KELDRUN_MARK", "kept", 1);
  std::string output;
  int result = vbm_popen_once("VBoxManage -q list hostinfo", output);
  // Undone before the checks, so that later tests in this process do not inherit the values.
  unsetenv("LC_ALL");
  unsetenv("LANG");
  unsetenv("KELDRUN_MARK");
  EXPECT_EQ(output,
            "LC_ALL=C LANG=de_DE.UTF-8 MARK=kept\n"
            "VBoxManage: error: on standard error\n");
  EXPECT_EQ(result, VBM_E_FAIL);
}

TEST_F(VBM_PROCESS_TEST, ChildInheritsNoOtherDescriptor) {
  MANUAL_CLOCK clock;
  fake_vboxmanage(
      "if [ -e /proc/$$/fd/47 ]; then echo leaked; else echo closed; fi");
  int fd = open("held_open", O_CREAT | O_WRONLY, 0644);  // no O_CLOEXEC
  ASSERT_GE(fd, 0);
  // A fixed number lets the script look for exactly this descriptor. dup2 leaves the copy open
  // across exec, so it stays closed in the child only if the runner sees to it.
  ASSERT_EQ(dup2(fd, 47), 47);
  std::string output;
  vbm_popen_once("VBoxManage -q list vms", output);
  close(47);
  close(fd);
  EXPECT_EQ(output, "closed\n");
}

// The pipe's descriptors differ from one command to the next when others
// are open meanwhile: each command still writes to its own pipe.
TEST_F(VBM_PROCESS_TEST, EachCommandWritesToItsOwnPipeWhateverItsNumber) {
  MANUAL_CLOCK clock;
  fake_vboxmanage("echo \"$2\"");
  std::vector<int> held;
  for (const char* step : {"first", "moved", "moved again", "back"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "back") {
      for (int fd : held) close(fd);
      held.clear();
    } else if (std::string(step) != "first") {
      held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
      ASSERT_GE(held.back(), 0);
    }
    std::string output;
    int result =
        vbm_popen_once(std::string("VBoxManage -q '") + step + "'", output);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, std::string(step) + "\n");
  }
  for (int fd : held) close(fd);
}

TEST_F(VBM_PROCESS_TEST, HangingCommandIsKilledWithItsGroupAtTheLimit) {
  MANUAL_CLOCK clock(1433160000);
  // The pids are written to another name and then moved, so that whoever sees "pids" finds it
  // complete.
  fake_vboxmanage(
      "echo partial\n"
      "sleep 1000 &\n"
      "echo \"$$ $!\" > pids.tmp && mv pids.tmp pids\n"
      "wait");
  // Moves the clock past the limit once the command is up.
  std::thread advancer([&clock] {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!path_exists("pids") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock.advance(kVbmTimeLimit + 1);
  });
  std::string command = "list hostinfo";
  std::string output;
  STDERR_CAPTURE capture;
  auto started = std::chrono::steady_clock::now();
  // Retries asked for, yet a command that hung is not run again.
  int result = vbm_popen(command, output, "host info", true, true, true);
  double real_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  std::string err = capture.stop();
  advancer.join();
  EXPECT_EQ(result, ERR_TIMEOUT);
  EXPECT_EQ(output, "partial\n");
  // Both sleeping processes would last 1000 seconds, so a short real time shows that the clock's
  // limit ended the call.
  EXPECT_LT(real_seconds, 5);
  EXPECT_NE(err.find("Error in host info for VM: -182\nCommand:\n"
                     "VBoxManage -q list hostinfo\nOutput:\npartial\n"),
            std::string::npos);
  EXPECT_NE(read_file("vbox_trace.txt").find("\nExit Code: -182\n"),
            std::string::npos);
  EXPECT_EQ(read_file("vbox_replay.txt"), "VBoxManage -q list hostinfo\n");
  // A retry would have slept first, so zero means a single run.
  EXPECT_EQ(clock.slept(), 0);
  int shell = 0, grandchild = 0;
  ASSERT_EQ(sscanf(read_file("pids").c_str(), "%d %d", &shell, &grandchild), 2);
  // The script's shell and its background sleep must both be gone. They are polled for, as a
  // killed process may take a moment to vanish.
  EXPECT_TRUE(wait_until(process_ended, shell, 2)) << shell;
  EXPECT_TRUE(wait_until(process_ended, grandchild, 2)) << grandchild;
}

// The limit holds after the output has closed too: a child may shut its
// output and stay. One that ends a little after closing is waited for, and
// one that ends leaving a grandchild on the pipe is done at its own end.
TEST_F(VBM_PROCESS_TEST, LimitHoldsWhateverTheTreeDoesWithItsOutput) {
  struct ROW {
    const char* name;
    const char* script;  // writes "pids" once in the state under test
    int result;
  } rows[] = {
      {"closes its output and stays",
       "echo partial\n"
       "exec >&- 2>&-\n"
       "echo $$ > pids.tmp && mv pids.tmp pids\n"
       "exec sleep 100000",
       ERR_TIMEOUT},
      {"leaves a grandchild holding the pipe",
       "echo partial\n"
       "sleep 100000 &\n"
       "echo $! > pids.tmp && mv pids.tmp pids",
       0},
      {"closes its output and ends later",
       "echo partial\n"
       "exec >&- 2>&-\n"
       "echo $$ > pids.tmp && mv pids.tmp pids\n"
       "sleep 0.2",
       0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("pids");
    MANUAL_CLOCK clock(1433160000);
    fake_vboxmanage(row.script);
    std::thread advancer([&clock, &row] {
      if (row.result != ERR_TIMEOUT) return;
      auto give_up =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!path_exists("pids") && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      clock.advance(kVbmTimeLimit + 1);
    });
    std::string output;
    STDERR_CAPTURE capture;
    int result = vbm_popen_once("VBoxManage -q list vms", output);
    capture.stop();
    advancer.join();
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(output, "partial\n");
    int left = 0;
    ASSERT_EQ(sscanf(read_file("pids").c_str(), "%d", &left), 1);
    EXPECT_TRUE(wait_until(process_ended, left, 10)) << left;
  }
}

TEST_F(VBM_PROCESS_TEST, PipeFailureIsLoggedAndGivesFopenError) {
  const std::string FAILED_LINE =
      "): vbm_popen popen failed! (" + std::to_string(EMFILE) + ").\n";
  MANUAL_CLOCK clock;
  fake_vboxmanage("echo never");
  // Runs in a process of its own, because the hard limit is lowered too and an ordinary process
  // cannot raise it again.
  CHILD_RESULT child = run_in_child(
      [](void*) {
        // With no descriptor left the pipe cannot be made.
        struct rlimit none = {3, 3};
        // Descriptors 0 to 2 stay usable, so the failure can still be logged on standard error.
        // The next one needed fails with EMFILE.
        setrlimit(RLIMIT_NOFILE, &none);
        std::string command = "list hostinfo";
        std::string output;
        int result = vbm_popen(command, output, "host info", true, true, true);
        // The variables live in the child, so the result travels to the test as text on standard
        // error.
        fprintf(stderr, "result %d output '%s'\n", result, output.c_str());
      },
      nullptr);
  EXPECT_EQ(child.status, 0);
  int failures = 0;
  for (size_t at = child.err.find(FAILED_LINE); at != std::string::npos;
       at = child.err.find(FAILED_LINE, at + 1)) {
    ++failures;
  }
  // One run and five retries; the pipe failure is logged each time, while the closing entry for
  // the whole call comes once the retries are used up.
  EXPECT_EQ(failures, 6) << child.err;
  EXPECT_NE(child.err.find("): Error in host info for VM: -108\nCommand:\n"
                           "VBoxManage -q list hostinfo\nOutput:\n\n"
                           "result -108 output ''\n"),
            std::string::npos)
      << child.err;
}
