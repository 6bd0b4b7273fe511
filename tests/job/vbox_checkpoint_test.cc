#include "job/vbox_checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support/log_messages.h"
#include "tests/support/slot_dir.h"
#include "util/files.h"

namespace {

class VBOX_CHECKPOINT_TEST : public SLOT_DIR_TEST {};

std::string checkpoint_text(const char* elapsed, const char* cpu, int webapi,
                            int desktop) {
  return std::string("<vbox_checkpoint>\n    <elapsed_time>") + elapsed +
         "</elapsed_time>\n    <cpu_time>" + cpu +
         "</cpu_time>\n    <webapi_port>" + std::to_string(webapi) +
         "</webapi_port>\n    <remote_desktop_port>" + std::to_string(desktop) +
         "</remote_desktop_port>\n</vbox_checkpoint>\n";
}

}  // namespace

TEST_F(VBOX_CHECKPOINT_TEST, SaveWritesTheThreeFilesByteForByte) {
  VBOX_CHECKPOINT record;
  EXPECT_EQ(record.save(3600.5, 1800.25), 0);
  EXPECT_EQ(read_file("vbox_checkpoint.xml"),
            checkpoint_text("3600.500000", "1800.250000", 0, 0));
  EXPECT_EQ(read_file("vbox_webapi.xml"),
            "<webapi>\n  <host_port>0</host_port>\n</webapi>\n");
  EXPECT_EQ(
      read_file("vbox_remote_desktop.xml"),
      "<remote_desktop>\n  <host_port>0</host_port>\n</remote_desktop>\n");

  // A later save with other ports rewrites only the checkpoint file.
  record.webapi_port = 8080;
  record.remote_desktop_port = 5901;
  record.save(7200, 3600);
  EXPECT_EQ(read_file("vbox_checkpoint.xml"),
            checkpoint_text("7200.000000", "3600.000000", 8080, 5901));
  EXPECT_EQ(read_file("vbox_webapi.xml"),
            "<webapi>\n  <host_port>0</host_port>\n</webapi>\n");
  EXPECT_EQ(
      read_file("vbox_remote_desktop.xml"),
      "<remote_desktop>\n  <host_port>0</host_port>\n</remote_desktop>\n");
  EXPECT_FALSE(path_exists("vbox_checkpoint.xml.tmp"));
}

// A save that cannot be written is refused whole: the result says so and
// the last good file stands. /dev/full behind the temporary file stands
// for a full disk; a directory there for a file that cannot be made.
TEST_F(VBOX_CHECKPOINT_TEST, SaveThatCannotBeWrittenKeepsTheOldFile) {
  const struct {
    const char* name;
    bool full_disk;  // else a directory in the temporary file's place
    int result;
  } rows[] = {
      {"full disk", true, -103},
      {"temporary file not creatable", false, -108},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VBOX_CHECKPOINT record;
    ASSERT_EQ(record.save(10, 5), 0);
    if (row.full_disk) {
      ASSERT_EQ(symlink("/dev/full", "vbox_checkpoint.xml.tmp"), 0);
    } else {
      ASSERT_EQ(mkdir("vbox_checkpoint.xml.tmp", 0700), 0);
    }
    EXPECT_EQ(record.save(20, 9), row.result);
    EXPECT_EQ(read_file("vbox_checkpoint.xml"),
              checkpoint_text("10.000000", "5.000000", 0, 0));
    unlink("vbox_checkpoint.xml.tmp");
    rmdir("vbox_checkpoint.xml.tmp");
  }
}

TEST_F(VBOX_CHECKPOINT_TEST, ParseReadsWhatSaveWrote) {
  VBOX_CHECKPOINT saved;
  saved.webapi_port = 40123;
  saved.remote_desktop_port = 5901;
  saved.save(12.5, 3.25);
  VBOX_CHECKPOINT read;
  EXPECT_EQ(read.parse(), 0);
  EXPECT_EQ(read.elapsed_time, 12.5);
  EXPECT_EQ(read.cpu_time, 3.25);
  EXPECT_EQ(read.webapi_port, 40123);
  EXPECT_EQ(read.remote_desktop_port, 5901);
}

// The restart count after crashes is written only when not 0, read back,
// and bounded when read: the file is outside input.
TEST_F(VBOX_CHECKPOINT_TEST, CrashRestartCountIsKeptAndBounded) {
  VBOX_CHECKPOINT saved;
  saved.vm_crash_restarts = 1;
  ASSERT_EQ(saved.save(12.5, 3.25), 0);
  EXPECT_EQ(read_file("vbox_checkpoint.xml"),
            "<vbox_checkpoint>\n    <elapsed_time>12.500000</elapsed_time>\n"
            "    <cpu_time>3.250000</cpu_time>\n"
            "    <webapi_port>0</webapi_port>\n"
            "    <remote_desktop_port>0</remote_desktop_port>\n"
            "    <vm_crash_restarts>1</vm_crash_restarts>\n"
            "</vbox_checkpoint>\n");
  const struct {
    const char* count;
    int32_t read;
    const char* log;
  } rows[] = {
      {"1", 1, ""},
      {"-5", 0,
       "VBOX_CHECKPOINT::parse(): vm_crash_restarts -5 is out of range; 0 is "
       "used\n"},
      {"99999", kMaxCrashRestarts,
       "VBOX_CHECKPOINT::parse(): vm_crash_restarts 99999 is out of range; "
       "1000 is used\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    write_file("vbox_checkpoint.xml",
               std::string("<vbox_checkpoint><cpu_time>4</cpu_time>"
                           "<vm_crash_restarts>") +
                   row.count + "</vm_crash_restarts></vbox_checkpoint>\n");
    VBOX_CHECKPOINT read;
    STDERR_CAPTURE capture;
    EXPECT_EQ(read.parse(), 0);
    EXPECT_EQ(log_message_text(capture.stop()), row.log);
    EXPECT_EQ(read.vm_crash_restarts, row.read);
  }
  VBOX_CHECKPOINT none;
  ASSERT_EQ(none.save(1, 1), 0);
  EXPECT_EQ(read_file("vbox_checkpoint.xml").find("vm_crash_restarts"),
            std::string::npos);
}

TEST_F(VBOX_CHECKPOINT_TEST, ParseResults) {
  struct ROW {
    const char* name;
    std::string file;  // empty: no file
    int result;
    double elapsed, cpu;
    int32_t webapi, desktop;  // the record starts with 1 and 2
    const char* log;          // what standard error gets
  } rows[] = {
      {"missing", "", -108, 0, 0, 1, 2, ""},
      {"wrong root", "<checkpoint><cpu_time>5</cpu_time></checkpoint>", -112, 0,
       0, 1, 2, ""},
      // Cut off after the CPU-time line: the times are read, the ports kept.
      {"cut off",
       "<vbox_checkpoint>\n    <elapsed_time>7.5</elapsed_time>\n"
       "    <cpu_time>2.5</cpu_time>\n",
       -112, 7.5, 2.5, 1, 2, ""},
      {"unknown element",
       "<vbox_checkpoint><color>red</color><cpu_time>4</cpu_time>"
       "</vbox_checkpoint>",
       0, 0, 4, 1, 2,
       "VBOX_CHECKPOINT::parse(): unexpected text color\n"
       "VBOX_CHECKPOINT::parse(): unexpected text red\n"
       "VBOX_CHECKPOINT::parse(): unexpected text /color\n"},
      // A time that is no time damages the whole file: nothing of it is
      // taken, the ports included.
      {"nan elapsed", checkpoint_text("nan", "4", 80, 81), -112, 0, 0, 1, 2,
       "VBOX_CHECKPOINT::parse(): elapsed_time nan is no valid time; the "
       "state file counts as damaged\n"},
      {"infinite cpu", checkpoint_text("5", "inf", 80, 81), -112, 0, 0, 1, 2,
       "VBOX_CHECKPOINT::parse(): cpu_time inf is no valid time; the state "
       "file counts as damaged\n"},
      {"negative and huge", checkpoint_text("-1e12", "1e308", 80, 81), -112, 0,
       0, 1, 2,
       "VBOX_CHECKPOINT::parse(): elapsed_time -1e+12 is no valid time; the "
       "state file counts as damaged\n"
       "VBOX_CHECKPOINT::parse(): cpu_time 1e+308 is no valid time; the state "
       "file counts as damaged\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + checkpoint_text("5", "4", 80, 81), 0,
       5, 4, 80, 81, ""},
      {"longest time", checkpoint_text("2147483647", "0", 0, 65535), 0,
       2147483647, 0, 0, 65535, ""},
      {"just too long", checkpoint_text("2147483648", "0", 0, 0), -112, 0, 0, 1,
       2,
       "VBOX_CHECKPOINT::parse(): elapsed_time 2.14748e+09 is no valid time; "
       "the state file counts as damaged\n"},
      // A port that cannot be one is none; the times stand.
      {"bad ports", checkpoint_text("5", "4", -5, 99999), 0, 5, 4, 0, 0,
       "VBOX_CHECKPOINT::parse(): webapi_port -5 is no port; none is used\n"
       "VBOX_CHECKPOINT::parse(): remote_desktop_port 99999 is no port; none "
       "is used\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("vbox_checkpoint.xml");
    if (!row.file.empty()) write_file("vbox_checkpoint.xml", row.file);
    VBOX_CHECKPOINT record;
    record.webapi_port = 1;
    record.remote_desktop_port = 2;
    STDERR_CAPTURE capture;
    EXPECT_EQ(record.parse(), row.result);
    std::string err = capture.stop();
    EXPECT_EQ(record.elapsed_time, row.elapsed);
    EXPECT_EQ(record.cpu_time, row.cpu);
    EXPECT_EQ(record.webapi_port, row.webapi);
    EXPECT_EQ(record.remote_desktop_port, row.desktop);
    EXPECT_EQ(log_message_text(err), row.log) << err;
  }
}

// A process killed at any moment of a save leaves the previous checkpoint
// or the new one, whole: never a cut file that would reset the job clock.
TEST_F(VBOX_CHECKPOINT_TEST, KilledDuringSavesLeavesAWholeCheckpoint) {
  srand(20261222);
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE(round);
    remove("vbox_remote_desktop.xml");  // made again by the first save
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Value k is elapsed k, CPU k / 4, ports k + 1 and k + 2.
      VBOX_CHECKPOINT record;
      for (int k = 1;; k++) {
        record.webapi_port = k + 1;
        record.remote_desktop_port = k + 2;
        record.save(k, k / 4.0);
      }
    }
    // Once the first save of the run is in place, let a random part of a
    // few more saves pass before the kill.
    for (int i = 0; i < 20000 && !path_exists("vbox_remote_desktop.xml"); i++) {
      usleep(100);
    }
    usleep(static_cast<useconds_t>(rand() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    VBOX_CHECKPOINT read;
    ASSERT_EQ(read.parse(), 0) << read_file("vbox_checkpoint.xml");
    int k = static_cast<int>(read.elapsed_time);
    EXPECT_GE(k, 1);
    EXPECT_EQ(read.elapsed_time, k);
    EXPECT_EQ(read.cpu_time, k / 4.0);
    EXPECT_EQ(read.webapi_port, k + 1);
    EXPECT_EQ(read.remote_desktop_port, k + 2);
  }
}
