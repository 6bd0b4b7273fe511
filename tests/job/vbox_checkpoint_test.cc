#include "job/vbox_checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>

#include "job/port_files.h"
#include "tests/support/golden_file.h"
#include "tests/support/log_messages.h"
#include "tests/support/slot_dir.h"
#include "tests/support/state_file.h"
#include "util/files.h"

namespace {

class VBOX_CHECKPOINT_TEST : public SLOT_DIR_TEST {};

// The sections of the golden file of the program's slot files.
std::string golden(const std::string& section) {
  static const std::map<std::string, std::string> sections = read_sections(
      read_file(std::string(KELDRUN_FIXTURES_DIR) + "/golden/state_files.txt"));
  auto found = sections.find(section);
  EXPECT_NE(found, sections.end()) << section;
  return found == sections.end() ? "" : found->second;
}

// The first `lines` lines of `text`.
std::string first_lines(const std::string& text, int lines) {
  size_t end = 0;
  for (int i = 0; i < lines && end != std::string::npos; i++) {
    end = text.find('\n', end == 0 ? 0 : end + 1);
  }
  return text.substr(0, end + 1);
}

// `text` with `element` after its first line.
std::string after_root_line(std::string text, const std::string& element) {
  return text.insert(text.find('\n') + 1, element);
}

// A state file whose times are these texts, with these ports.
std::string file_with_times(const char* elapsed, const char* cpu,
                            int32_t webapi, int32_t desktop) {
  return state_file_with_values(state_file_record(0, 0, webapi, desktop),
                                {{"elapsed_time", elapsed}, {"cpu_time", cpu}});
}

}  // namespace

TEST_F(VBOX_CHECKPOINT_TEST, SaveWritesTheStateFileByteForByte) {
  const struct {
    const char* section;
    double elapsed, cpu;
    int32_t webapi, desktop, restarts;
  } rows[] = {
      {"first save", 3600.5, 1800.25, 0, 0, 0},
      {"later save", 7200, 3600, 8080, 5901, 0},
      {"crash restart", 12.5, 3.25, 0, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.section);
    VBOX_CHECKPOINT record;
    record.webapi_port = row.webapi;
    record.remote_desktop_port = row.desktop;
    record.vm_crash_restarts = row.restarts;
    EXPECT_EQ(record.save(row.elapsed, row.cpu), 0);
    EXPECT_EQ(read_file("vbox_checkpoint.xml"), golden(row.section));
    EXPECT_EQ(record.elapsed_time, row.elapsed);
    EXPECT_EQ(record.cpu_time, row.cpu);
    EXPECT_FALSE(path_exists("vbox_checkpoint.xml.tmp"));
  }
  // Saving the state file publishes no port.
  EXPECT_FALSE(path_exists("vbox_webapi.xml"));
  EXPECT_FALSE(path_exists("vbox_remote_desktop.xml"));
}

// The port files are written when they do not exist yet, and then left
// alone even if the ports change.
TEST_F(VBOX_CHECKPOINT_TEST, PortFilesAreWrittenOnceByteForByte) {
  VBOX_CHECKPOINT record;
  write_port_files(record);
  EXPECT_EQ(read_file("vbox_webapi.xml"), golden("webapi port 0"));
  EXPECT_EQ(read_file("vbox_remote_desktop.xml"),
            golden("remote desktop port 0"));
  record.webapi_port = 8080;
  record.remote_desktop_port = 5901;
  write_port_files(record);
  EXPECT_EQ(read_file("vbox_webapi.xml"), golden("webapi port 0"));
  EXPECT_EQ(read_file("vbox_remote_desktop.xml"),
            golden("remote desktop port 0"));
  // A missing one is written again, with the port of now.
  remove("vbox_webapi.xml");
  write_port_files(record);
  EXPECT_EQ(read_file("vbox_webapi.xml"),
            port_file_text(kWebApiPortFile, 8080));
  EXPECT_EQ(read_file("vbox_remote_desktop.xml"),
            golden("remote desktop port 0"));
  EXPECT_FALSE(path_exists("vbox_checkpoint.xml"));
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
    const std::string saved = read_file("vbox_checkpoint.xml");
    if (row.full_disk) {
      ASSERT_EQ(symlink("/dev/full", "vbox_checkpoint.xml.tmp"), 0);
    } else {
      ASSERT_EQ(mkdir("vbox_checkpoint.xml.tmp", 0700), 0);
    }
    EXPECT_EQ(record.save(20, 9), row.result);
    EXPECT_EQ(read_file("vbox_checkpoint.xml"), saved);
    EXPECT_EQ(saved, state_file_with(10, 5));
    unlink("vbox_checkpoint.xml.tmp");
    rmdir("vbox_checkpoint.xml.tmp");
  }
}

TEST_F(VBOX_CHECKPOINT_TEST, ParseReadsWhatSaveWrote) {
  VBOX_CHECKPOINT saved;
  saved.webapi_port = 40123;
  saved.remote_desktop_port = 5901;
  saved.vm_crash_restarts = 3;
  saved.save(12.5, 3.25);
  VBOX_CHECKPOINT read;
  EXPECT_EQ(read.parse(), 0);
  EXPECT_EQ(read.elapsed_time, 12.5);
  EXPECT_EQ(read.cpu_time, 3.25);
  EXPECT_EQ(read.webapi_port, 40123);
  EXPECT_EQ(read.remote_desktop_port, 5901);
  EXPECT_EQ(read.vm_crash_restarts, 3);
  // Any file of the writer reads back into the same text.
  EXPECT_EQ(state_file_text(read), read_file("vbox_checkpoint.xml"));
}

// The restart count after crashes is written only when not 0, read back,
// and bounded when read: the file is outside input.
TEST_F(VBOX_CHECKPOINT_TEST, CrashRestartCountIsKeptAndBounded) {
  const struct {
    int32_t count;
    int32_t read;
    const char* log;
  } rows[] = {
      {1, 1, ""},
      {-5, 0,
       "VBOX_CHECKPOINT::parse(): vm_crash_restarts -5 is out of range; 0 is "
       "used\n"},
      {99999, kMaxCrashRestarts,
       "VBOX_CHECKPOINT::parse(): vm_crash_restarts 99999 is out of range; "
       "1000 is used\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    VBOX_CHECKPOINT written;
    written.cpu_time = 4;
    written.vm_crash_restarts = row.count;
    write_file("vbox_checkpoint.xml", state_file_text(written));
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
      {"cut off", first_lines(state_file_with(7.5, 2.5, 80, 81), 3), -112, 7.5,
       2.5, 1, 2, ""},
      {"unknown element",
       after_root_line(state_file_with(0, 4, 1, 2), "<color>red</color>"), 0, 0,
       4, 1, 2,
       "VBOX_CHECKPOINT::parse(): unexpected text color\n"
       "VBOX_CHECKPOINT::parse(): unexpected text red\n"
       "VBOX_CHECKPOINT::parse(): unexpected text /color\n"},
      // A time that is no time damages the whole file: nothing of it is
      // taken, the ports included.
      {"nan elapsed", file_with_times("nan", "4", 80, 81), -112, 0, 0, 1, 2,
       "VBOX_CHECKPOINT::parse(): elapsed_time nan is no valid time; the "
       "state file counts as damaged\n"},
      {"infinite cpu", file_with_times("5", "inf", 80, 81), -112, 0, 0, 1, 2,
       "VBOX_CHECKPOINT::parse(): cpu_time inf is no valid time; the state "
       "file counts as damaged\n"},
      {"negative and huge", file_with_times("-1e12", "1e308", 80, 81), -112, 0,
       0, 1, 2,
       "VBOX_CHECKPOINT::parse(): elapsed_time -1e+12 is no valid time; the "
       "state file counts as damaged\n"
       "VBOX_CHECKPOINT::parse(): cpu_time 1e+308 is no valid time; the state "
       "file counts as damaged\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + file_with_times("5", "4", 80, 81), 0,
       5, 4, 80, 81, ""},
      {"longest time", file_with_times("2147483647", "0", 0, 65535), 0,
       2147483647, 0, 0, 65535, ""},
      {"just too long", file_with_times("2147483648", "0", 0, 0), -112, 0, 0, 1,
       2,
       "VBOX_CHECKPOINT::parse(): elapsed_time 2.14748e+09 is no valid time; "
       "the state file counts as damaged\n"},
      // A port that cannot be one is none; the times stand.
      {"bad ports", file_with_times("5", "4", -5, 99999), 0, 5, 4, 0, 0,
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
    remove("vbox_checkpoint.xml");  // made again by the first save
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
    for (int i = 0; i < 20000 && !path_exists("vbox_checkpoint.xml"); i++) {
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
