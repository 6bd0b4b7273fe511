#include "driver/next_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/codes.h"
#include "driver/driver.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_state.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/recording_vm.h"
#include "util/files.h"

namespace {

class NEXT_STEP_TEST : public SLOT_DIR_TEST {};

struct CARRY_ROW {
  const char* name;
  NEXT_STEP step;
  bool marker_is_directory;  // orvik_temporary_exit cannot be created
  int status;
  const char* finish_marker;     // null: none written
  const char* temporary_marker;  // null: none written
  const char* log;               // a text the log holds; "" for any
};

// Carries the step out as the driver does, owning the slot as the driver's
// runtime does; exits with 7 when carry_out returns.
void carry_out_in_child(void* arg) {
  const CARRY_ROW& row = *static_cast<const CARRY_ROW*>(arg);
  new MANUAL_CLOCK;  // for the exit's pauses; lives until the exit
  runtime_state().options.owns_slot = 1;
  runtime_state().slot_lock.acquire("orvik_lockfile");
  RECORDING_VM vm;
  DRIVER driver(vm);
  driver.state.elapsed_time = 61;
  driver.state.current_cpu_time = 3.25;
  carry_out(driver, row.step);
  fprintf(stderr, "carry_out returned\n");
  _exit(7);
}

}  // namespace

TEST_F(NEXT_STEP_TEST, CarryOutEndsTheProcessAsTheStepSays) {
  const CARRY_ROW rows[] = {
      {"go on", go_on(), false, 7, nullptr, nullptr, "carry_out returned"},
      {"finish", finish(3), false, 3, "3\n", nullptr, "orvik_finish(3)"},
      {"finish logs its end line", finish(0), false, 0, "0\n", nullptr,
       "Job end: status 0 (job complete); elapsed time 61.0 s; CPU time "
       "3.2 s\n"},
      {"finish with a notice", finish_with_message(5, "see the log", true),
       false, 5, "5\nsee the log\nnotice\n", nullptr, ""},
      {"temporary exit", temporary_exit(600, "try later", true), false, 0,
       nullptr, "600\ntry later\nnotice\n", ""},
      {"temporary exit without reason", temporary_exit(86400, nullptr, false),
       false, 0, nullptr, "86400\n",
       "Job end: status 0 (temporary exit: the client starts the task again "
       "in 86400 s); elapsed time 61.0 s;"},
      // The marker cannot be written: no finish marker either, status 0, so
      // the client simply starts the task again.
      {"temporary exit, marker fails", temporary_exit(600, "x", false), true, 0,
       nullptr, nullptr,
       "ERROR: Cannot write the temporary exit marker (-108); exiting so "
       "that the task is started again."},
      {"plain exit", plain_exit(STATUS_DURATION_USED_UP), false, 197, nullptr,
       nullptr, "Job end: status 197 ("},
  };
  for (const CARRY_ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("orvik_finish_called");
    remove("orvik_temporary_exit");
    rmdir("orvik_temporary_exit");
    if (row.marker_is_directory) mkdir("orvik_temporary_exit", 0700);
    CHILD_RESULT r =
        run_in_child(carry_out_in_child, const_cast<CARRY_ROW*>(&row));
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find(row.log), std::string::npos) << r.err;
    // Exactly one end line for an end, none when the run goes on.
    size_t first = r.err.find("Job end: ");
    EXPECT_EQ(first != std::string::npos, ends_process(row.step)) << r.err;
    if (first != std::string::npos) {
      EXPECT_EQ(r.err.find("Job end: ", first + 1), std::string::npos);
    }
    if (row.finish_marker) {
      EXPECT_EQ(read_file("orvik_finish_called"), row.finish_marker);
    } else {
      EXPECT_FALSE(path_exists("orvik_finish_called"));
    }
    if (row.temporary_marker) {
      EXPECT_EQ(read_file("orvik_temporary_exit"), row.temporary_marker);
    } else if (!row.marker_is_directory) {
      EXPECT_FALSE(path_exists("orvik_temporary_exit"));
    }
    if (row.step.kind != STEP_KIND::GO_ON) {
      EXPECT_FALSE(path_exists("orvik_lockfile"));  // released on every end
    }
    remove("orvik_lockfile");
  }
}

TEST(END_LINE_TEST, NamesTheStatusAndWhatItMeans) {
  const struct {
    NEXT_STEP step;
    const char* line;
  } rows[] = {
      {finish(0),
       "Job end: status 0 (job complete); elapsed time 0.5 s; CPU time 12.0 s"},
      {because(finish(0), END_REASON::VM_POWERED_OFF),
       "Job end: status 0 (the VM powered itself off); elapsed time 0.5 s; "
       "CPU time 12.0 s"},
      {finish_with_message(3, "x", true),
       "Job end: status 3 (the status the guest or the VM ended with); "
       "elapsed time 0.5 s; CPU time 12.0 s"},
      {finish(STATUS_STOPPED_EARLY),
       "Job end: status 194 (aborted, guest heartbeat missing, or the VM "
       "stopped early); elapsed time 0.5 s; CPU time 12.0 s"},
      {plain_exit(STATUS_DURATION_USED_UP),
       "Job end: status 197 (the job's duration was used up before the "
       "start); elapsed time 0.5 s; CPU time 12.0 s"},
      {finish(STATUS_GUEST_OUT_OF_MEMORY),
       "Job end: status 205 (the guest ran out of memory); elapsed time 0.5 "
       "s; CPU time 12.0 s"},
      {finish(STATUS_ACCELERATION_FAILED),
       "Job end: status -148 (hardware acceleration unavailable); elapsed "
       "time 0.5 s; CPU time 12.0 s"},
      {finish(-108),
       "Job end: status -108 (error: fopen() failed); elapsed time 0.5 s; "
       "CPU time 12.0 s"},
      // VirtualBox's codes pass through; shown as VirtualBox writes them.
      {finish(static_cast<int>(0x80BB0007u)),
       "Job end: status -2135228409 (VirtualBox error 0x80BB0007); elapsed "
       "time 0.5 s; CPU time 12.0 s"},
      {temporary_exit(600, "later", true),
       "Job end: status 0 (temporary exit: the client starts the task again "
       "in 600 s); elapsed time 0.5 s; CPU time 12.0 s"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(job_end_line(job_end_of(row.step), 0.5, 12), row.line);
  }
}

// An end the runtime takes itself (here the client's abort it carries out)
// reports the driver's job clock in the same line.
TEST_F(NEXT_STEP_TEST, RuntimesOwnEndReportsTheDriversClock) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        RECORDING_VM vm;
        DRIVER driver(vm);
        driver.state.elapsed_time = 61.04;
        driver.state.current_cpu_time = 3.21;
        runtime_exit(194);
      },
      nullptr);
  EXPECT_EQ(r.status, 194);
  EXPECT_NE(r.err.find("): Job end: status 194 (aborted by the client); "
                       "elapsed time 61.0 s; CPU time 3.2 s\n"),
            std::string::npos)
      << r.err;

  // A driver that is gone is no clock for a later end.
  r = run_in_child(
      [](void*) {
        {
          RECORDING_VM vm;
          DRIVER driver(vm);
          driver.state.elapsed_time = 61.04;
        }
        runtime_exit(0);
      },
      nullptr);
  EXPECT_NE(r.err.find("): Job end: status 0 (the client asked to quit or is "
                       "gone); elapsed time 0.0 s; CPU time 0.0 s\n"),
            std::string::npos)
      << r.err;
}
