/*
 * Starts the runtime in a slot directory whose files decide the outcome: the lock file,
 * init_data.xml, orvik_mmap_file and trickle_up.xml. Full starts run in children, which print what
 * was decided; the parent reads that text from stderr.txt in the slot, not from the captured
 * stderr. Loops delete stderr.txt after each row so that no row reads the text of the one before.
 * The load_init_data tests run in the test process itself and work on its runtime_state().
 */
#include "runtime/runtime_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "runtime/channels.h"
#include "runtime/runtime_exit.h"
#include "runtime/runtime_state.h"
#include "runtime/trickle.h"
#include "tests/runtime/child_clock.h"
#include "tests/support/slot_dir.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/write_lock.h"

class RUNTIME_START_TEST : public SLOT_DIR_TEST {};

namespace {

constexpr char kPrefix[] = "[0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\):";
// The end line's, the program's own log prefix.
constexpr char kEndPrefix[] =
    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\):";

void print_sleeps_at_exit() {
  fprintf(stderr, "sleeps=%s\n", child_sleeps().c_str());
}

// The options most starts here pass in. watch_client is set, so a printed watch=0 means that the
// start itself turned it off.
RuntimeOptions driver_options() {
  RuntimeOptions options;
  options.owns_slot = 1;
  options.watch_client = 1;
  options.obey_control_messages = 1;
  return options;
}

// Starts as the driver does, prints what start-up decided, then finishes.
void start_and_finish(void*) {
  // Set up before the start, so that the sleeps of the start itself are recorded too.
  use_manual_clock_in_child(print_sleeps_at_exit);
  int rc = orvik_start_runtime(driver_options());
  RUNTIME_STATE& rs = runtime_state();
  fprintf(stderr, "rc=%d standalone=%d watch=%d block=%d lock=%d cpu=%g\n", rc,
          runtime_is_standalone(), rs.options.watch_client,
          channel_block() != nullptr, rs.slot_lock.held, rs.initial_cpu);
  orvik_finish(0);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(RUNTIME_START_TEST, SecondInstanceWaitsOnceThenExitsTemporarily) {
  struct ROW {
    bool marker_writable;
    const char* marker;  // orvik_temporary_exit afterwards
  };
  const ROW rows[] = {
      {true,
       "600\nWaiting to acquire slot directory lock.  Another instance may "
       "be running.\n"},
      {false, nullptr},
  };
  // The test process holds the lock through both rows, so each child's start finds it taken.
  WRITE_LOCK first_instance;
  ASSERT_EQ(first_instance.acquire("orvik_lockfile"), 0);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.marker_writable);
    // A directory of that name blocks the marker. The child must still end with status 0 and the
    // same log, as going on without the lock is not allowed.
    if (!row.marker_writable) mkdir("orvik_temporary_exit", 0700);
    CHILD_RESULT r = run_in_child(
        [](void*) {
          // The exit handler has to be in place first, because the start ends the process itself
          // and nothing after it runs.
          use_manual_clock_in_child(print_sleeps_at_exit);
          orvik_start_runtime(driver_options());
          _exit(99);  // start-up must not go on without the lock
        },
        nullptr);
    std::string err = read_file("stderr.txt");
    EXPECT_EQ(r.status, 0) << err;
    // Matching the whole text proves a single wait: one failed try, one recorded sleep of 35 s, a
    // second failed try, then the end line.
    EXPECT_TRUE(std::regex_match(
        err,
        std::regex(std::string(kPrefix) +
                   " Can't acquire lockfile \\(-154\\) - waiting 35s\n" +
                   kPrefix + " Can't acquire lockfile \\(-154\\) - exiting\n" +
                   kEndPrefix +
                   " Job end: status 0 \\(temporary exit: the client "
                   "starts the task again in 600 s\\); elapsed time "
                   "0\\.0 s; CPU time 0\\.0 s\n"
                   "sleeps=sleep 35,\n")))
        << err;
    // In the other row the name belongs to a directory, so there is no text to compare.
    if (row.marker) {
      EXPECT_EQ(read_file("orvik_temporary_exit"), row.marker);
    }
    // The other instance's lock file stays.
    EXPECT_TRUE(path_exists("orvik_lockfile"));
    unlink("stderr.txt");
  }
}

TEST_F(RUNTIME_START_TEST, WithoutInitDataRunsStandaloneAndFinishes) {
  CHILD_RESULT r = run_in_child(start_and_finish, nullptr);
  std::string err = read_file("stderr.txt");
  EXPECT_EQ(r.status, 0) << err;
  // This is a search, not a full match, because the sleeps are printed after this text and checked
  // separately below. lock=1 shows that a standalone run still takes the slot lock.
  EXPECT_TRUE(std::regex_search(
      err, std::regex(std::string("^") + kPrefix +
                      " Can't open init data file - running in standalone "
                      "mode\nrc=0 standalone=1 watch=0 block=0 lock=1 cpu=0\n" +
                      kEndPrefix +
                      " Job end: status 0 \\(finished with this status\\); "
                      "elapsed time 0\\.0 s; CPU time 0\\.0 s\n" +
                      kPrefix + " called orvik_finish\\(0\\)\n")))
      << err;
  EXPECT_TRUE(contains(err, "sleeps=sleep 2,\n")) << err;
  EXPECT_EQ(read_file("orvik_finish_called"), "0\n");
  // The finish released the lock that the start had taken, which deletes the file.
  EXPECT_FALSE(path_exists("orvik_lockfile"));
}

TEST_F(RUNTIME_START_TEST, KeyMinusOneMapsTheSharedFile) {
  struct ROW {
    bool file_present;
    const char* decided;
  };
  // Both rows have the same init data with key -1; only the mapped file differs. Without it the
  // start still returns 0 and keeps the CPU time of 12.5 from init_data.xml, but runs standalone
  // and stops watching the client.
  const ROW rows[] = {
      {true, "rc=0 standalone=0 watch=1 block=1 lock=1 cpu=12.5\n"},
      {false, "rc=0 standalone=1 watch=0 block=0 lock=1 cpu=12.5\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.decided);
    write_file("init_data.xml",
               "<app_init_data>\n<shm_key>-1</shm_key>\n<wu_cpu_time>12.5"
               "</wu_cpu_time>\n</app_init_data>\n");
    if (row.file_present)
      write_file("orvik_mmap_file", std::string(8192, '\0'));
    CHILD_RESULT r = run_in_child(start_and_finish, nullptr);
    std::string err = read_file("stderr.txt");
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(contains(err, row.decided)) << err;
    // The message must appear exactly when the file is missing, so this compares two truth values.
    EXPECT_EQ(contains(err,
                       " Can't set up shared mem: -1. Will run in "
                       "standalone mode.\n"),
              !row.file_present)
        << err;
    unlink("stderr.txt");
    unlink("orvik_mmap_file");
  }
}

// The client learns of a trickle the last run left only by a notice; the
// start gives it, whether or not the job ever sends another trickle.
TEST_F(RUNTIME_START_TEST, TrickleLeftByAnEarlierRunIsAnnouncedAtTheStart) {
  for (bool left : {true, false}) {
    SCOPED_TRACE(left);
    write_file("init_data.xml",
               "<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n");
    write_file("orvik_mmap_file", std::string(8192, '\0'));
    if (left) write_file("trickle_up.xml", "<variety>old</variety>\n");
    CHILD_RESULT r = run_in_child(
        [](void*) {
          use_manual_clock_in_child(print_sleeps_at_exit);
          run_start_stages(driver_options(),
                           START_STAGE::UP_TO_HEARTBEAT_DEADLINE);
          // The flag is read straight after the start stages, before the job could have sent a
          // trickle of its own.
          fprintf(stderr, "pending=%d\n",
                  trickle_state().trickle_up_pending.load());
          runtime_exit(0);
        },
        nullptr);
    std::string err = read_file("stderr.txt");
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(contains(err, left ? "pending=1\n" : "pending=0\n")) << err;
    // The start must leave the waiting text as it was. In the other row no file was written, so
    // the read gives an empty string.
    EXPECT_EQ(read_file("trickle_up.xml"),
              left ? "<variety>old</variety>\n" : "");
    unlink("stderr.txt");
    unlink("orvik_mmap_file");
    unlink("trickle_up.xml");
  }
}

TEST_F(RUNTIME_START_TEST, ForkWorkerParentKeepsSlotAndFinishesWithChild) {
  CHILD_RESULT r = run_in_child(
      [](void*) {
        use_manual_clock_in_child(print_sleeps_at_exit);
        // The flag of an earlier start decides, not the record passed in.
        runtime_state().options.owns_slot = 1;
        runtime_state().options.fork_worker = 1;
        // Only the worker returns from this call; the parent stays inside it until the worker
        // ends, and then finishes with the worker's status.
        int rc = orvik_start_runtime(RuntimeOptions());
        const RuntimeOptions& now = runtime_state().options;
        // The parent takes the lock while the worker starts; give it time.
        for (int i = 0; i < 200 && !path_exists("orvik_lockfile"); i++) {
          // Up to 200 rounds of 10 ms, about two seconds.
          usleep(10000);
        }
        fprintf(stderr, "worker rc=%d owns=%d fork=%d lock=%d\n", rc,
                now.owns_slot, now.fork_worker, path_exists("orvik_lockfile"));
        // A wait status word keeps the exit code in its second byte, so the parent sees 7 * 256 =
        // 1792.
        runtime_exit(7);
      },
      nullptr);
  std::string err = read_file("stderr.txt");
  // An exit status keeps only the low eight bits, and 1792 has none of them set, so the parent
  // ends with 0 although the worker ended with 7.
  EXPECT_EQ(r.status, 0) << err;
  // The worker's own options have both flags cleared, so it neither owns the slot nor forks again,
  // while the lock file is there through the parent.
  EXPECT_TRUE(contains(err, "worker rc=0 owns=0 fork=0 lock=1\n")) << err;
  EXPECT_TRUE(contains(err, " called orvik_finish(1792)\n")) << err;
  // The parent passes on the wait status word as it is.
  EXPECT_EQ(read_file("orvik_finish_called"), "1792\n");
  EXPECT_FALSE(path_exists("orvik_lockfile"));
}

TEST_F(RUNTIME_START_TEST, LoadInitDataFailuresLeaveTheDefaults) {
  struct ROW {
    const char* content;  // null: no init_data.xml
    int rc;
    const char* message;
  };
  const ROW rows[] = {
      {nullptr, ERR_FOPEN,
       " Can't open init data file - running in standalone mode\n"},
      {"<other_root/>\n", ERR_XML_PARSE,
       " Can't parse init data file - running in standalone mode\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.message);
    // The row without content needs the file to be absent.
    unlink("init_data.xml");
    if (row.content) write_file("init_data.xml", row.content);
    // Values as an earlier load might leave them; after the failed load the client_pid of the
    // runtime state must be 0 again.
    runtime_state().init_data.client_pid = 99;
    runtime_state().client_pid = 99;
    STDERR_CAPTURE capture;
    EXPECT_EQ(load_init_data(), row.rc);
    std::string err = capture.stop();
    EXPECT_TRUE(std::regex_search(
        err, std::regex(std::string(kPrefix) + row.message + "$")))
        << err;
    EXPECT_EQ(runtime_state().init_data.checkpoint_period, 300);
    EXPECT_EQ(runtime_state().client_pid, 0);
  }
}

TEST_F(RUNTIME_START_TEST, CopyInitDataIsDeepAndOutlivesAReload) {
  copy_fixture("init_data_full.xml", "init_data.xml");
  ASSERT_EQ(load_init_data(), 0);
  EXPECT_EQ(runtime_state().client_pid, 31337);
  EXPECT_DOUBLE_EQ(runtime_state().fraction_done_end, 0.9);
  INIT_DATA mine;
  EXPECT_EQ(copy_init_data(mine), 0);
  ASSERT_NE(mine.project_preferences, nullptr);
  // This compares addresses: the copy must have its own string. The comparison with the
  // std::string further down is the one that checks the text.
  EXPECT_NE(mine.project_preferences,
            runtime_state().init_data.project_preferences);
  std::string preferences = mine.project_preferences;
  EXPECT_EQ(preferences, runtime_state().init_data.project_preferences);
  // The fixture's 600 differs from the default of 300, so a copy of mere defaults would fail here.
  EXPECT_EQ(mine.checkpoint_period, 600);

  // With the file gone the next load fails and sets the runtime's pointer to null. A copy that
  // shared the string would not be sure to survive that, so the saved text and the pid are checked
  // again afterwards.
  unlink("init_data.xml");
  STDERR_CAPTURE quiet;
  EXPECT_EQ(load_init_data(), ERR_FOPEN);
  quiet.stop();
  EXPECT_EQ(runtime_state().init_data.project_preferences, nullptr);
  EXPECT_EQ(mine.project_preferences, preferences);
  EXPECT_EQ(mine.client_pid, 31337);
}
