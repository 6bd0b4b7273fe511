/*
 * Checks how a task process ends. Each exit case runs in a child started by run_in_child; the
 * parent then compares the child's exit status, its stderr text and the marker files it left.
 * Table rows reach the child through the void pointer argument, which the child functions cast
 * back. Parent and child work in the same directory, so a relative name means the same file to
 * both, and files of one row are still there for the next unless removed. The last test checks the
 * log time prefix in the test process itself.
 */
#include "runtime/runtime_exit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "runtime/runtime_state.h"
#include "tests/runtime/child_clock.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/files.h"

class RUNTIME_EXIT_TEST : public SLOT_DIR_TEST {};

namespace {

// Prints the sleeps and the finish flags from the child's exit handlers.
void print_state_at_exit() {
  // The finish test expects this as the last line of stderr, so it also shows that orvik_finish
  // runs the exit handlers and does not leave by _exit.
  fprintf(stderr, "sleeps=%s stopped=%d fraction=%g\n", child_sleeps().c_str(),
          runtime_state().timer_stopped.load(),
          runtime_state().fraction_done.load());
}

struct FINISH_ROW {
  int status;
  const char* message;  // null: the one-argument form
  // Has an effect only together with a message, since the one-argument form does not pass it.
  bool notice;
  // Decides two results at once: with false, no marker is written and the lock file stays.
  bool owns_slot;
  const char* marker;  // orvik_finish_called, null when none is written
};

void finish_in_child(void* arg) {
  const FINISH_ROW& row = *static_cast<const FINISH_ROW*>(arg);
  // Set up before the finish so that its pause is recorded as "sleep 2," and not really waited
  // for.
  use_manual_clock_in_child(print_state_at_exit);
  runtime_state().options.owns_slot = row.owns_slot;
  // Taken whatever owns_slot says, so that the row that does not own the slot has a lock file to
  // leave alone.
  runtime_state().slot_lock.acquire("orvik_lockfile");
  // orvik_finish does not return, so the short form below is reached only with a null message.
  if (row.message) orvik_finish(row.status, row.message, row.notice);
  orvik_finish(row.status);
}

struct TEMPORARY_ROW {
  int delay;
  const char* reason;
  bool notice;
  const char* marker;
};

// A successful temporary exit ends the child inside the call with status 0. The lines after the
// call therefore run only on failure, and status 3 with the "returned" text tells the parent so.
void temporary_exit_in_child(void* arg) {
  const TEMPORARY_ROW& row = *static_cast<const TEMPORARY_ROW*>(arg);
  int rc = orvik_temporary_exit(row.delay, row.reason, row.notice);
  fprintf(stderr, "returned %d\n", rc);
  _exit(3);
}

}  // namespace

TEST_F(RUNTIME_EXIT_TEST, FinishWritesMarkerReleasesLockAndExits) {
  // With a message the marker has three lines: status, message, and "notice" or an empty line.
  // Without one it is the status line alone, so status 0 gives "0\n" and status 3 with "disk full"
  // gives "3\ndisk full\n\n".
  const FINISH_ROW rows[] = {
      {0, nullptr, false, true, "0\n"},
      {3, "disk full", false, true, "3\ndisk full\n\n"},
      {5, "see the log", true, true, "5\nsee the log\nnotice\n"},
      {4, "not ours", true, false, nullptr},
  };
  for (const FINISH_ROW& row : rows) {
    SCOPED_TRACE(row.status);
    CHILD_RESULT r =
        run_in_child(finish_in_child, const_cast<FINISH_ROW*>(&row));
    EXPECT_EQ(r.status, row.status);
    // The end line first, as every end logs it.
    EXPECT_TRUE(std::regex_match(
        r.err,
        std::regex("[0-9-]{10} [0-9:]{8} \\([0-9]+\\): Job end: status " +
                   std::to_string(row.status) +
                   " \\(finished with this status\\); elapsed time 0\\.0 s; "
                   "CPU time 0\\.0 s\n"
                   "[0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\): called "
                   "orvik_finish\\(" +
                   std::to_string(row.status) +
                   "\\)\nsleeps=sleep 2, stopped=1 fraction=1\n")))
        << r.err;
    if (row.marker) {
      EXPECT_EQ(read_file("orvik_finish_called"), row.marker);
    } else {
      EXPECT_FALSE(path_exists("orvik_finish_called"));
    }
    // Only an owned lock is released (and its file deleted).
    EXPECT_EQ(path_exists("orvik_lockfile"), !row.owns_slot);
    // The last row expects no marker, and would find the one from the row before it if that were
    // left here.
    unlink("orvik_finish_called");
    unlink("orvik_lockfile");
  }
}

TEST_F(RUNTIME_EXIT_TEST, TemporaryExitWritesMarkerAndExitsZero) {
  // The notice line depends on a reason: the second row asks for a notice without one and still
  // gets just "60\n".
  const TEMPORARY_ROW rows[] = {
      {600, nullptr, false, "600\n"},
      {60, nullptr, true, "60\n"},
      {60, "VM busy", false, "60\nVM busy\n"},
      {60, "VM busy", true, "60\nVM busy\nnotice\n"},
  };
  for (const TEMPORARY_ROW& row : rows) {
    SCOPED_TRACE(row.marker);
    CHILD_RESULT r =
        run_in_child(temporary_exit_in_child, const_cast<TEMPORARY_ROW*>(&row));
    EXPECT_EQ(r.status, 0) << r.err;
    // No marker is removed between rows, so this also shows that a new one replaces the old:
    // "60\n" written over "600\n" without cutting it would leave an extra line feed.
    EXPECT_EQ(read_file("orvik_temporary_exit"), row.marker);
    EXPECT_NE(r.err.find("): Job end: status 0 (temporary exit: the client "
                         "starts the task again in " +
                         std::to_string(row.delay) + " s); elapsed time"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(RUNTIME_EXIT_TEST, TemporaryExitReturnsWhenTheMarkerFails) {
  MANUAL_CLOCK clock;  // the failed open pauses before it gives up
  // A directory under the marker's name cannot be replaced by a file, whatever the user's
  // permissions.
  mkdir("orvik_temporary_exit", 0700);
  TEMPORARY_ROW row = {600, "reason", false, nullptr};
  CHILD_RESULT r = run_in_child(temporary_exit_in_child, &row);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "returned -108\n");
}

// On a full disk (/dev/full behind the temporary file) the markers are
// absent, never cut: an empty temporary-exit marker would read as delay 0.
TEST_F(RUNTIME_EXIT_TEST, MarkersOnAFullDiskAreAbsentNotCut) {
  MANUAL_CLOCK clock;
  // Opening follows the link and works; it is the write that fails, with ENOSPC. This is a later
  // failure than the directory in the test above.
  ASSERT_EQ(symlink("/dev/full", "orvik_temporary_exit.tmp"), 0);
  TEMPORARY_ROW row = {600, "reason", false, nullptr};
  CHILD_RESULT r = run_in_child(temporary_exit_in_child, &row);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "returned -108\n");
  EXPECT_FALSE(path_exists("orvik_temporary_exit"));

  ASSERT_EQ(symlink("/dev/full", "orvik_finish_called.tmp"), 0);
  r = run_in_child(
      [](void*) {
        new MANUAL_CLOCK;  // for the finish's pause; lives until the exit
        runtime_state().options.owns_slot = 1;
        orvik_finish(3, "a message", true);
      },
      nullptr);
  // Unlike a temporary exit, a finish still ends the process with its status when the marker
  // cannot be written.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_FALSE(path_exists("orvik_finish_called"));
}

TEST_F(RUNTIME_EXIT_TEST, ExitTerminatesDescendantsWhenAsked) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        int ready[2];
        if (pipe(ready) != 0) _exit(2);
        if (fork() == 0) {
          signal(SIGTERM, [](int) {
            // Written whole under another name first, so that the poller
            // never reads a half-written mark.
            int fd = open("terminated.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0 && write(fd, "yes", 3) == 3) {
              close(fd);
              rename("terminated.tmp", "terminated");
            }
            _exit(0);
          });
          close(ready[0]);
          close(ready[1]);  // tells the parent the handler is in place
          pause();
          _exit(1);
        }
        // The read below sees the end of the pipe only when all write ends are closed, so this
        // copy has to go first or the loop would wait forever.
        close(ready[1]);
        char c;
        while (read(ready[0], &c, 1) > 0) {
        }
        runtime_state().options.control_descendants = 1;
        runtime_exit(0);
      },
      nullptr);
  EXPECT_EQ(r.status, 0);
  // The grandchild is not ours to wait for; poll for its mark.
  for (int i = 0; i < 500 && read_file("terminated") != "yes"; i++) {
    // At most 500 rounds of 10 ms, about 5 seconds, before the check below fails.
    usleep(10000);
  }
  EXPECT_EQ(read_file("terminated"), "yes");
}

TEST(LOG_TIME_PREFIX_TEST, LocalTimeAndPidCutToTheBuffer) {
  MANUAL_CLOCK clock;
  time_t t = static_cast<time_t>(clock.now());
  struct tm local;
  localtime_r(&t, &local);
  char when[16];
  strftime(when, sizeof(when), "%H:%M:%S", &local);
  const std::string full =
      std::string(when) + " (" + std::to_string(getpid()) + "):";
  // Ample room, an exact fit with the terminator, a cut after five characters ("12:34" of
  // "12:34:56 (...") and room for the terminator alone.
  const size_t sizes[] = {64, full.size() + 1, 6, 1};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    char buffer[64];
    // Filled so that the terminator has to come from the call and not from zeros already in the
    // buffer.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(log_time_prefix(buffer, size), buffer);
    EXPECT_EQ(std::string(buffer), full.substr(0, size - 1));
  }
}
