/*
 * Exercises starting, finishing, tracing and rotating the log streams. The parent prepares files
 * or the environment, a child makes the diagnostics calls, and the parent compares what was left
 * behind. The child bodies are lambdas without captures that ignore their argument, so a row's
 * settings reach them through init_data.xml or HOME. A start must be ended by finish_diagnostics
 * before another can succeed in the same process, which is why some bodies call it between starts.
 */
#include "runtime/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "runtime/diagnostics_state.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/error_numbers.h"
#include "util/files.h"

// Every start redirects the streams of the whole process, so each test runs
// its body in a child and reports through files, stderr and the status.
class DIAGNOSTICS_TEST : public SLOT_DIR_TEST {};

TEST_F(DIAGNOSTICS_TEST, DriverWordAppendsUnbufferedWithoutOldCopy) {
  write_file("stderr.txt", "earlier run\n");
  CHILD_RESULT r = run_in_child(
      [](void*) {
        int rc = start_diagnostics(0x227);
        // _exit below skips the stdio flush, so a line still held in a buffer would be missing
        // from the file.
        fputs("this run\n", stderr);
        // No flush: the line must already be in the file.
        _exit(rc == 0 && diagnostics_flag(DIAG_READ_INIT_DATA) ? 0 : 1);
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("stderr.txt"), "earlier run\nthis run\n");
  EXPECT_FALSE(path_exists("stderr.old"));
  EXPECT_FALSE(path_exists("stdout.txt"));
}

TEST_F(DIAGNOSTICS_TEST, SaveOldThenTruncateBothStreams) {
  write_file("stderr.txt", "old err\n");
  write_file("stdout.txt", "old out\n");
  CHILD_RESULT r = run_in_child(
      [](void*) {
        // The old contents have to be saved before the truncation, or the .old files would come
        // out empty.
        int flags = DIAG_SAVE_OLD_STDERR | DIAG_SAVE_OLD_STDOUT |
                    DIAG_STDERR_TRUNCATE | DIAG_STDOUT_TRUNCATE;
        int rc = start_diagnostics(flags);
        fputs("new err\n", stderr);
        fputs("new out\n", stdout);
        // stdout may be buffered when it goes to a file, and _exit would drop the text without
        // this flush.
        fflush(stdout);
        _exit(rc == 0 ? 0 : 1);
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("stderr.old"), "old err\n");
  EXPECT_EQ(read_file("stdout.old"), "old out\n");
  EXPECT_EQ(read_file("stderr.txt"), "new err\n");
  EXPECT_EQ(read_file("stdout.txt"), "new out\n");
}

TEST_F(DIAGNOSTICS_TEST, RefusedCombinationsAndRepeatedStarts) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        const int both_err = DIAG_STDERR_APPEND | DIAG_STDERR_TRUNCATE;
        const int both_out = DIAG_STDOUT_APPEND | DIAG_STDOUT_TRUNCATE;
        int a = start_diagnostics_named(both_err, "o", "e");
        int b = start_diagnostics_named(DIAG_TRACE_TO_STDERR, "o", "e");
        // Clears the started state, so that the next start is judged by its own flags and not
        // refused as a repeat.
        finish_diagnostics();
        int c = start_diagnostics_named(both_out, "o", "e");
        finish_diagnostics();
        int d = start_diagnostics_named(DIAG_TRACE_TO_STDERR, "o", "e");
        // Refused because the start before it succeeded; the flags of that earlier start stay in
        // force, so DIAG_TRACE_TO_STDOUT reads as 0 below.
        int e = start_diagnostics_named(DIAG_TRACE_TO_STDOUT, "o", "e");
        // None of these starts redirected stderr, so the line reaches the parent through r.err and
        // no e.txt appears.
        fprintf(stderr, "%d %d %d %d %d %d %d\n", a, b, c, d, e,
                diagnostics_flag(DIAG_TRACE_TO_STDOUT), diagnostics_started());
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
  // The refused starts leave the module started; the second successful
  // start changes nothing.
  EXPECT_EQ(r.err, "-178 -178 -178 0 -178 0 1\n");
  EXPECT_FALSE(path_exists("e.txt"));
}

TEST_F(DIAGNOSTICS_TEST, FilesInHomeOrCurrentDirectory) {
  struct ROW {
    bool with_home;
    const char* expected;  // relative to the slot
  };
  // With HOME set, the file lands in a subdirectory that the test does not make itself; without
  // HOME it falls back to the current directory.
  const ROW rows[] = {{true, "home/.ORVIK/stderr.txt"}, {false, "stderr.txt"}};
  const char* home = getenv("HOME");
  // Copied because setenv and unsetenv may invalidate the pointer that getenv returned.
  const std::string saved_home = home ? home : "";
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.expected);
    // Fails on the second row, where the directory already exists; the result is ignored on
    // purpose.
    mkdir("home", 0700);
    if (row.with_home) {
      setenv("HOME", (slot + "/home").c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    CHILD_RESULT r = run_in_child(
        [](void*) {
          int rc = start_diagnostics(DIAG_FILES_IN_HOME | DIAG_STDERR_TRUNCATE);
          fputs("here\n", stderr);
          _exit(rc == 0 ? 0 : 1);
        },
        nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(row.expected), "here\n");
  }
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(DIAGNOSTICS_TEST, ReadsClientDirSymstoreAndProxy) {
  struct ROW {
    const char* proxy_lines;
    const char* expected;  // use flag and address as printed
  };
  // The second row names a server but lacks the use flag, so the flag prints as 0 and the address
  // as empty text.
  const ROW rows[] = {
      {"<use_http_proxy/>\n<http_server_name>proxy.example.org"
       "</http_server_name>\n<http_server_port>3128</http_server_port>\n",
       "1 proxy.example.org:3128"},
      {"<http_server_name>proxy.example.org</http_server_name>\n", "0 "},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.expected);
    // The second symstore stands after the closing app_init_data tag and must not replace the
    // first.
    write_file("init_data.xml",
               std::string("<app_init_data>\n<orvik_dir>/var/lib/orvik"
                           "</orvik_dir>\n<symstore>http://sym.example.org/"
                           "</symstore>\n<proxy_info>\n") +
                   row.proxy_lines +
                   "</proxy_info>\n</app_init_data>\n<symstore>late"
                   "</symstore>\n");
    CHILD_RESULT r = run_in_child(
        [](void*) {
          // Flag word 0 leaves stderr where it was, so the values printed next arrive in r.err.
          start_diagnostics(0);
          fprintf(stderr, "%s|%s|%d %s", diagnostics_orvik_dir(),
                  diagnostics_symstore(), diagnostics_use_proxy(),
                  diagnostics_proxy_address());
        },
        nullptr);
    EXPECT_EQ(r.err, std::string("/var/lib/orvik|http://sym.example.org/|") +
                         row.expected);
  }
}

TEST_F(DIAGNOSTICS_TEST, TraceLineFormatAndSwitch) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        // The pattern fixes only the year of the time stamp, which has to come from this clock's
        // default time.
        MANUAL_CLOCK clock;
        start_diagnostics_named(0, "o", "e");
        // Without a trace flag the call writes nothing and returns 0. The pattern must match the
        // whole output, so a stray "hidden" would fail the test.
        int off = trace_line("hidden");
        finish_diagnostics();
        start_diagnostics_named(DIAG_TRACE_TO_STDERR, "o", "e");
        int on = trace_line("value=%d", 5);
        fprintf(stderr, "%d %d\n", off, on);
      },
      nullptr);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      r.err, m,
      std::regex("(\\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                 "[0-9]{2}:[0-9]{2}:[0-9]{2} 2015\\] TRACE: value=5\n)"
                 "0 ([0-9]+)\n")))
      << r.err;
  // The return value is the length of the full line: 26 characters of bracketed time, a space,
  // "TRACE: ", "value=5" and the newline make 42.
  EXPECT_EQ(m[2].str(), std::to_string(m[1].length()));
}

TEST_F(DIAGNOSTICS_TEST, RotationCopiesAndEmptiesOverTheLimit) {
  write_file("stderr.txt", "0123456789");
  CHILD_RESULT r = run_in_child(
      [](void*) {
        start_diagnostics_named(DIAG_STDERR_APPEND | DIAG_TRACE_TO_STDERR,
                                "stdout", "stderr");
        // The second argument is the limit for stderr, the only stream redirected here.
        set_log_size_limits(0, 60);
        trace_line("first");  // 10 + 41 bytes: not over 60
        int below = rotate_logs();
        // rotate_logs returns 0 whether or not it rotated, so only the absence of the old copy
        // shows that nothing was done.
        bool untouched = !path_exists("stderr.old");
        // This line takes the file past 90 bytes and so over the limit of 60.
        trace_line("second");
        int over = rotate_logs();
        // The stream must still work after the rotation and write from the start of the emptied
        // file.
        fputs("after\n", stderr);
        _exit(below == 0 && untouched && over == 0 ? 0 : 1);
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
  std::string old = read_file("stderr.old");
  // The copy starts with the bytes from before this run, followed directly by the bracket of the
  // first trace line.
  EXPECT_EQ(old.rfind("0123456789[", 0), 0u) << old;
  EXPECT_NE(old.find("TRACE: second\n"), std::string::npos) << old;
  EXPECT_EQ(read_file("stderr.txt"), "after\n");
}

TEST_F(DIAGNOSTICS_TEST, RotationReportsAFailedReopen) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        start_diagnostics_named(DIAG_STDERR_APPEND | DIAG_TRACE_TO_STDERR,
                                "stdout", "stderr");
        // With a limit of 1 byte, a single trace line is enough to make a rotation due.
        set_log_size_limits(0, 1);
        trace_line("fill");
        // The file's place is taken by a directory: no reopen possible.
        unlink("stderr.txt");
        mkdir("stderr.txt", 0700);
        int failed = rotate_logs();
        // With no stream left to write to, trace_line has to return 0, as it does when tracing is
        // off.
        int later = trace_line("lost");
        // stderr can no longer carry a report, so the exit status is the child's only answer.
        _exit(failed == ERR_FOPEN && later == 0 ? 0 : 1);
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
}
