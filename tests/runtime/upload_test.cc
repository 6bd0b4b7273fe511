/*
 * Checks file uploads, which are arranged with the client through small files. orvik_upload_file
 * leaves an empty orvik_ufr_ file and marks a notice; the answer is an orvik_ufs_ file holding a
 * status, which handle_upload_file_status scans into a list that upload_status_of searches. A scan
 * is started either directly or by a tick that reads the client's notice. The timer thread fills
 * the list while the driver searches it, so one test does both at the same time.
 */
#include "runtime/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/runtime/channel_fixture.h"
#include "tests/support/manual_clock.h"
#include "util/error_numbers.h"

namespace {

using UPLOAD_TEST = CHANNEL_TEST;

TEST_F(UPLOAD_TEST, RequestFiles) {
  MANUAL_CLOCK clock;
  EXPECT_EQ(orvik_upload_file("result.zip"), 0);
  EXPECT_TRUE(access("orvik_ufr_result.zip", F_OK) == 0);
  EXPECT_EQ(read_file("orvik_ufr_result.zip"), "");
  EXPECT_TRUE(trickle_state().upload_pending);
  EXPECT_TRUE(trickle_state().trickle_in_watched);

  trickle_state().upload_pending = false;
  // The prefix orvik_ufr_ takes 10 characters, and 10 + 245 = 255 is the usual Linux limit for a
  // file name.
  std::string longest(245, 'n');
  EXPECT_EQ(orvik_upload_file(longest.c_str()), 0);
  EXPECT_TRUE(access(("orvik_ufr_" + longest).c_str(), F_OK) == 0);
  trickle_state().upload_pending = false;
  const struct {
    const char* name;
    int rc;
  } refused[] = {{nullptr, ERR_NULL_POINTER},
                 {"no_such_dir/file", ERR_FOPEN},
                 {"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "nnnnnn",
                  ERR_INVALID_PARAM}};
  // A refused request must leave no notice pending, or the client would be told of a file that was
  // not written.
  for (const auto& row : refused) {
    SCOPED_TRACE(row.rc);
    EXPECT_EQ(orvik_upload_file(row.name), row.rc);
    EXPECT_FALSE(trickle_state().upload_pending);
  }
}

TEST_F(UPLOAD_TEST, StatusFilesAreReadIntoTheList) {
  EXPECT_EQ(upload_status_of("a"), ERR_NOT_FOUND);
  write_file("orvik_ufs_a", "<status>0</status>\n");
  write_file("orvik_ufs_b", "<status>-1</status>\n");
  write_file("orvik_ufs_hex", "<status>0x1F</status>\n");
  write_file("orvik_ufs_oct", "<status>010</status>\n");
  write_file("orvik_ufs_bad", "<state>3</state>\n");
  write_file("orvik_ufs_word", "<status>none</status>\n");
  write_file("orvik_ufs_empty", "");
  write_file("other_ufs_c", "<status>5</status>\n");
  ASSERT_EQ(symlink("gone", "orvik_ufs_dangling"), 0);
  STDERR_CAPTURE capture;
  handle_upload_file_status();
  std::string err = capture.stop();
  // Names are stored without the orvik_ufs_ prefix. Numbers follow the C rules for a leading 0x or
  // 0, so 0x1F gives 31 and 010 gives 8. Files that cannot be parsed or opened get no entry and
  // answer -161, the same as a name that was never written.
  const struct {
    const char* name;
    int status;
  } rows[] = {{"a", 0},           {"b", -1},
              {"hex", 31},        {"oct", 8},
              {"bad", -161},      {"word", -161},
              {"empty", -161},    {"c", -161},
              {"dangling", -161}, {"orvik_ufs_a", -161},
              {"", -161},         {"a ", -161}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(upload_status_of(row.name), row.status);
  }
  // A parse failure quotes the line it read; an empty file has no line, so its name is given
  // instead.
  for (const char* line :
       {"): handle_upload_file_status: can't parse <state>3</state>\n",
        "): handle_upload_file_status: can't parse <status>none</status>\n",
        "): handle_upload_file_status: can't parse orvik_ufs_empty\n",
        "): handle_file_upload_status: can't open orvik_ufs_dangling\n"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << err;
  }
}

TEST_F(UPLOAD_TEST, EveryNoticeUpdatesTheOneEntryOfItsName) {
  attach(SHMEM_BACKEND);
  ASSERT_EQ(orvik_upload_file("out"), 0);  // starts the trickle_in watch
  write_file("orvik_ufs_out", "<status>0</status>\n");
  write_file("orvik_ufs_other", "<status>5</status>\n");
  ASSERT_TRUE(post_message(client->trickle_in, "<upload_file_status/>"));
  run_ticks(1);
  EXPECT_EQ(upload_status_of("out"), 0);
  write_file("orvik_ufs_out", "<status>-120</status>\n");
  // Each notice scans both files again. After 51 scans the list still has two entries, because a
  // known name has its status replaced.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(post_message(client->trickle_in, "<upload_file_status/>"));
    run_ticks(1);
  }
  EXPECT_EQ(upload_status_of("out"), -120);
  EXPECT_EQ(upload_status_of("other"), 5);
  EXPECT_EQ(upload_status_list_size(), 2u);
  // A file that has gone keeps its last status.
  ASSERT_EQ(unlink("orvik_ufs_other"), 0);
  handle_upload_file_status();
  EXPECT_EQ(upload_status_of("other"), 5);
}

// Only regular files are read: a FIFO would block the timer thread until
// some writer opened it.
TEST_F(UPLOAD_TEST, FifoAndDirectoryAreNotRead) {
  ASSERT_EQ(mkfifo("orvik_ufs_pipe", 0600), 0);
  ASSERT_EQ(mkdir("orvik_ufs_dir", 0700), 0);
  write_file("orvik_ufs_a", "<status>0</status>\n");
  STDERR_CAPTURE capture;
  // The scan runs on its own thread so that a blocked open shows as a failure rather than a hang.
  std::future<void> scan =
      std::async(std::launch::async, [] { handle_upload_file_status(); });
  if (scan.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the scan waits on the FIFO";
    // Opening the write end releases a reader stuck in open; without it scan.get() would never
    // return. O_NONBLOCK makes this open fail at once if no reader is there.
    int fd = open("orvik_ufs_pipe", O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  scan.get();
  std::string err = capture.stop();
  EXPECT_EQ(upload_status_of("a"), 0);
  EXPECT_EQ(upload_status_of("pipe"), ERR_NOT_FOUND);
  EXPECT_EQ(upload_status_of("dir"), ERR_NOT_FOUND);
  for (const char* line : {"): handle_file_upload_status: can't open "
                           "orvik_ufs_pipe\n",
                           "): handle_file_upload_status: can't open "
                           "orvik_ufs_dir\n"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << err;
  }
}

// The driver searches while the timer thread appends (run under TSan).
TEST_F(UPLOAD_TEST, SearchesAndAppendsDoNotRace) {
  write_file("orvik_ufs_x", "<status>3</status>\n");
  std::thread timer([] {
    for (int i = 0; i < 200; ++i) handle_upload_file_status();
  });
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    int status = upload_status_of("x");
    // Until the first scan has stored the name it is unknown; from then on the status must be 3.
    wrong += status != 3 && status != ERR_NOT_FOUND;
  }
  timer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(upload_status_of("x"), 3);
}

}  // namespace
