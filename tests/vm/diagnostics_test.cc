/*
 * Checks how a VM's log files and screenshot are read, searched and reported when something goes
 * wrong. The fixture lays out the files in a slot directory, and the tests compare what the
 * VBOX_BASE methods return or print on stderr. The signature detectors search vm_log_tail, which
 * their own tests fill by hand and dump_guest_log_lines fills from VBox.log. That method also
 * keeps state between polls, a read cursor and the stamp of the last guest line, so the order of
 * writes and polls in a test matters.
 */
#include "vm/vbox_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"
#include "tests/vm/recording_vm.h"
#include "util/md5.h"

namespace {

// Gives each test an empty VM folder with a Logs directory and a separate home directory, all
// inside the slot. The log files themselves are left to the tests, since several of them depend on
// a file being absent.
class DIAGNOSTICS_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    // Must come first: it sets slot, and the relative paths below count on the slot being the
    // current directory.
    SLOT_DIR_TEST::SetUp();
    vm.vm_base_name = "orvik_0123456789abcdef";
    vm.vbox_home_dir = slot + "/home";
    ASSERT_EQ(mkdir("home", 0755), 0);
    // mkdir makes one level at a time, so the VM folder has to exist before its Logs directory.
    ASSERT_EQ(mkdir(vm.vm_base_name.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(logs_dir().c_str(), 0755), 0);
  }
  // Built from vm_base_name on each call, so it is valid only once SetUp has set that name.
  std::string logs_dir() const { return vm.vm_base_name + "/Logs"; }
  std::string vm_log() const { return logs_dir() + "/VBox.log"; }

  RECORDING_VM vm;
};

// `count` lines of exactly 100 bytes, numbered from 0.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; i++) {
    char number[16];
    snprintf(number, sizeof(number), "%03d", i);
    // 5 + 3 + 1 + 90 + 1 = 100 bytes. The length holds for counts up to 1000, because %03d widens
    // at the number 1000; the tests rely on it to turn line numbers into byte offsets.
    text += "line " + std::string(number) + " " + std::string(90, '0') + "\n";
  }
  return text;
}

// The message parts of the log lines in `err`, without the time and pid.
std::vector<std::string> log_messages(const std::string& err) {
  std::vector<std::string> out;
  size_t start = 0, eol;
  // Only complete lines are taken; a last piece without a line end is left out.
  while ((eol = err.find('\n', start)) != std::string::npos) {
    std::string line = err.substr(start, eol - start);
    start = eol + 1;
    // The first "): " ends the head, so one inside the message survives: "(7): Guest Log: (1): x"
    // gives "Guest Log: (1): x". A line without a head is kept whole.
    size_t head = line.find("): ");
    out.push_back(head == std::string::npos ? line : line.substr(head + 3));
  }
  return out;
}

// Expects one unbroken run of base64: a character outside the alphabet, such as a line end, is not
// skipped and would spoil the result.
std::string from_base64(const std::string& text) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    // Each character adds six bits at the low end, and a byte is taken once eight are waiting. For
    // "cG" that is 28 and 6: bits is 1798 with 12 waiting, 1798 >> 4 is 112, the letter p, and
    // four bits remain. Older bits shift out at the top, which is harmless for an unsigned value.
    bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

using LOG_READER = int (VBOX_BASE::*)(std::string&, bool, uint32_t);

// One log reader with the file it reads. missing_result is what it returns when that file does not
// exist, which differs only for the trace log.
struct READER_ROW {
  const char* name;
  LOG_READER reader;
  std::string path;  // relative to the slot
  int missing_result;
};

TEST_F(DIAGNOSTICS_TEST, LogReadersKeepTheLastWholeLinesOfTheTail) {
  const READER_ROW rows[] = {
      {"service", &VBOX_BASE::read_service_log, "home/VBoxSVC.log", 0},
      {"vm", &VBOX_BASE::read_vm_log, vm_log(), 0},
      {"trace", &VBOX_BASE::read_trace_log, "vbox_trace.txt", -161},
      {"startup", &VBOX_BASE::read_startup_log, logs_dir() + "/VBoxStartup.log",
       0},
  };
  for (const READER_ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = "untouched";
    // No file has been written yet. Even the readers that return 0 must leave the caller's text as
    // it was.
    EXPECT_EQ((vm.*row.reader)(text, true, 8192), row.missing_result);
    EXPECT_EQ(text, "untouched");

    write_file(row.path, numbered_lines(200));  // 20000 bytes
    ASSERT_EQ((vm.*row.reader)(text, true, 8192), 0);
    // 8192 bytes are 81 whole lines and the end of line 118.
    EXPECT_EQ(text, numbered_lines(200).substr(119 * 100));
    // With false as the second argument the limit is ignored and the whole file comes back. The
    // text still holds the last tail, so this also shows that it is replaced and not added to.
    ASSERT_EQ((vm.*row.reader)(text, false, 8192), 0);
    EXPECT_EQ(text.size(), 20000u);

    // A file far below the limit loses nothing, not even its first line.
    write_file(row.path, numbered_lines(1));
    ASSERT_EQ((vm.*row.reader)(text, true, 8192), 0);
    EXPECT_EQ(text, numbered_lines(1));
  }
}

TEST_F(DIAGNOSTICS_TEST, AFileWithin115BytesOfTheLimitCountsAsCut) {
  struct ROW {
    int lines;
    size_t dropped;  // bytes cut from the front
  };
  // The boundary is 8192 - 115 = 8077 bytes. 8000 lies below it and comes back whole; 8100 lies
  // above it and loses its first line, although all of it would fit in the limit.
  const ROW rows[] = {{80, 0}, {81, 100}};  // 8000 and 8100 bytes
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.lines);
    write_file(vm_log(), numbered_lines(row.lines));
    std::string text;
    ASSERT_EQ(vm.read_vm_log(text, true, 8192), 0);
    EXPECT_EQ(text, numbered_lines(row.lines).substr(row.dropped));
  }
}

TEST(DIAGNOSTICS, EachSignatureMakesExactlyItsDetectorTrue) {
  using DETECTOR = bool (VBOX_BASE::*)();
  const DETECTOR detectors[] = {
      &VBOX_BASE::vm_log_shows_accel_disabled,
      &VBOX_BASE::vm_log_shows_accel_locked,
      &VBOX_BASE::vm_log_shows_accel_unsupported,
      &VBOX_BASE::vm_log_shows_power_up_failure,
      &VBOX_BASE::vm_log_shows_host_out_of_memory,
      &VBOX_BASE::vm_log_shows_guest_out_of_memory,
  };
  struct ROW {
    const char* text;
    int detector;  // index into detectors, -1 for none
  };
  const ROW rows[] = {
      {"VERR_VMX_MSR_LOCKED_OR_DISABLED", 0},
      {"VERR_SVM_DISABLED", 0},
      {"VERR_VMX_MSR_VMXON_DISABLED", 0},
      {"VERR_VMX_MSR_SMX_VMXON_DISABLED", 0},
      {"VERR_VMX_MSR_VMX_DISABLED", 0},
      {"VERR_VMX_MSR_ALL_VMX_DISABLED", 0},
      {"VERR_VMX_MSR_LOCKING_FAILED", 0},
      {"Failed to enable VT-x features (VERR_VMX_MSR_VMX_ENABLE_FAILED)", 0},
      {"Failed to enable VT-x features in SMX mode "
       "(VERR_VMX_MSR_SMX_VMX_ENABLE_FAILED)",
       0},
      {"VERR_VMX_IN_VMX_ROOT_MODE", 1},
      {"VERR_SVM_IN_USE", 1},
      {"VERR_VMX_NO_VMX", 2},
      {"VERR_SVM_NO_SVM", 2},
      {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))", 3},
      {"Power up failed (vrc=VINF_SUCCESS, hrc=E_FAIL (0X80004005))", 3},
      {"Power up failed (vrc=VINF_SUCCESS, rc=NS_ERROR_FAILURE (0X80004005))",
       3},
      {"Power up failed (vrc=VINF_SUCCESS, hrc=NS_ERROR_FAILURE "
       "(0X80004005))",
       3},
      {"Power up failed (vrc=VERR_VM_DRIVER_NOT_INSTALLED, "
       "hrc=NS_ERROR_FAILURE (0X80004005))",
       -1},
      {"VERR_EM_NO_MEMORY", 4},
      {"VERR_NO_MEMORY", 4},
      {"EXIT_OUT_OF_MEMORY", 5},
      {"verr_svm_in_use", -1},
      {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0x80004005))", -1},
      {"", -1},
  };
  // Matching is exact in case and in the vrc part: the lower-case name, 0x in place of 0X, and a
  // power-up failure with another vrc belong to no detector.
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    RECORDING_VM vm;
    // The signature stands between a time stamp and further text, so a detector has to find it
    // within a line.
    vm.vm_log_tail = std::string("00:00:01.000000 ") + row.text + " here\n";
    for (int i = 0; i < 6; i++) {
      DETECTOR detector = detectors[i];
      // All six detectors run on each text, so one that matches too much fails as well. An index
      // of -1 equals no i and demands false from all of them.
      EXPECT_EQ((vm.*detector)(), i == row.detector) << "detector " << i;
    }
  }
}

// VBox.log echoes the guest's log as "VMMDev: Guest Log: <text>": what
// follows the mark is the guest's, and only the guest's own report counts
// there.
TEST(DIAGNOSTICS, SignaturesAreVirtualBoxsOwnLines) {
  struct ROW {
    const char* tail;
    bool host_out_of_memory, accel_locked, power_up_failure,
        guest_out_of_memory;
  } rows[] = {
      {"00:00:05.000000 VMMDev: Guest Log: VERR_NO_MEMORY\n", false, false,
       false, false},
      {"00:00:05.000000 VMMDev: Guest Log: x\r00:00:06.000000 "
       "VERR_EM_NO_MEMORY VERR_SVM_IN_USE\n",
       false, false, false, false},
      {"00:00:05.000000 VMMDev: Guest Log: Power up failed (vrc=VINF_SUCCESS, "
       "rc=E_FAIL (0X80004005))\n",
       false, false, false, false},
      {"00:00:05.000000 VMMDev: Guest Log: EXIT_OUT_OF_MEMORY\n", false, false,
       false, true},
      // VirtualBox's own line after the guest's, the last one still open.
      {"00:00:05.000000 VMMDev: Guest Log: booting\n"
       "00:00:06.000000 Power up failed (vrc=VERR_NO_MEMORY, "
       "rc=NS_ERROR_FAILURE (0X80004005))\n"
       "00:00:07.000000 emR3Debug: rc=VERR_SVM_IN_USE",
       true, true, false, false},
  };
  // A carriage return inside the guest's text does not begin a new line, so what follows it still
  // belongs to the guest. In the last row the power-up line is VirtualBox's own, yet its vrc is
  // VERR_NO_MEMORY, so it counts as out of memory and not as a power-up failure.
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.tail);
    RECORDING_VM vm;
    vm.vm_log_tail = row.tail;
    EXPECT_EQ(vm.vm_log_shows_host_out_of_memory(), row.host_out_of_memory);
    EXPECT_EQ(vm.vm_log_shows_accel_locked(), row.accel_locked);
    EXPECT_EQ(vm.vm_log_shows_power_up_failure(), row.power_up_failure);
    EXPECT_EQ(vm.vm_log_shows_guest_out_of_memory(), row.guest_out_of_memory);
  }
}

TEST_F(DIAGNOSTICS_TEST, GuestControlBytesAreShownNotCopied) {
  // Without a confirmed start no guest line would be logged.
  vm.start_confirmed = true;
  write_file(vm_log(),
             "00:00:01.000000 VMMDev: Guest Log: done\r2026-12-26 08:00:00 "
             "(1): VM Completion File Detected.\n"
             "00:00:02.000000 VMMDev: Guest Log: \x1b[2Khidden\tcolumn\x7f\n"
             "00:00:03.000000 VMMDev: Guest Log: from a windows host\r\n");
  STDERR_CAPTURE err;
  vm.dump_guest_log_lines();
  // Control bytes appear as \x and two hex digits, except that a tab stays and the carriage return
  // of a "\r\n" line end is dropped. The text after \x0d looks like a log line but stays part of
  // the one message.
  EXPECT_EQ(log_messages(err.stop()),
            (std::vector<std::string>{
                "Guest Log: done\\x0d2026-12-26 08:00:00 (1): VM Completion "
                "File Detected.",
                "Guest Log: \\x1b[2Khidden\tcolumn\\x7f",
                "Guest Log: from a windows host"}));

  // The failure report copies the VM log the same way; its line ends stay.
  STDERR_CAPTURE report;
  vm.dump_hypervisor_diagnostics(true);
  std::string text = report.stop();
  EXPECT_NE(text.find("Guest Log: done\\x0d2026-12-26"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\\x1b[2Khidden\tcolumn\\x7f\n00:00:03.000000"),
            std::string::npos)
      << text;
  // Unlike the single log lines above, the copied file keeps its carriage return before the line
  // end.
  EXPECT_NE(text.find("from a windows host\r\n"), std::string::npos) << text;
}

// The path is the folder name twice, <name>/<name>.vbox; a file of the right name one level up
// does not count.
TEST_F(DIAGNOSTICS_TEST, SettingsFileIsLookedForInTheVmFolder) {
  EXPECT_FALSE(vm.vm_settings_file_exists());
  write_file(vm.vm_base_name + ".vbox", "<x/>");  // beside the folder
  EXPECT_FALSE(vm.vm_settings_file_exists());
  write_file(vm.vm_base_name + "/" + vm.vm_base_name + ".vbox", "<x/>");
  EXPECT_TRUE(vm.vm_settings_file_exists());
}

TEST_F(DIAGNOSTICS_TEST, GuestLinesAreLoggedOnceAndOnlyWhenNewer) {
  vm.start_confirmed = true;
  std::string log =
      "00:00:01.000100 Guest Log: first\n"
      "00:00:02.000200 VMMDev: something else\n"
      "Guest Log: a line without a time stamp\n"
      "00:00:03.000300 Guest Log: second 100%s\n";
  // Of the four lines two are logged: the second is not a guest line and the third has no stamp to
  // compare. The "%s" must come out as written, so guest text may not serve as a format string.
  write_file(vm_log(), log);
  STDERR_CAPTURE first;
  vm.dump_guest_log_lines();
  vm.dump_guest_log_lines();  // the next poll sees the same lines
  EXPECT_EQ(log_messages(first.stop()),
            (std::vector<std::string>{"Guest Log: first",
                                      "Guest Log: second 100%s"}));

  // The earlier text is kept and new lines follow it, as in a log that grows between two polls.
  log +=
      "00:00:02.500000 Guest Log: older than the last one\n"
      "00:00:03.000300 Guest Log: same stamp again\n"
      "00:00:03.000301 Guest Log: third\n"
      "00:00:09.000000 Guest Log: still being written";
  write_file(vm_log(), log);
  STDERR_CAPTURE second;
  vm.dump_guest_log_lines();
  // A line must be newer than the last one logged, 00:00:03.000300, so the older and the equal
  // stamp are both dropped. The line at nine seconds has no line end yet and has to wait.
  EXPECT_EQ(log_messages(second.stop()),
            (std::vector<std::string>{"Guest Log: third"}));
  // Hours, minutes, seconds and fraction of the last line logged: 00:00:03.000301 gives 0, 0, 3,
  // 301. The unfinished line must not move the stamp, or it would be taken for old once complete.
  const int32_t expected_stamp[4] = {0, 0, 3, 301};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(vm.last_guest_log_stamp[i], expected_stamp[i]) << i;
  }
}

TEST_F(DIAGNOSTICS_TEST, BurstOfGuestLinesIsLoggedWhole) {
  vm.start_confirmed = true;
  // Polled once before the log exists, so that the whole burst arrives between two polls.
  vm.dump_guest_log_lines();
  std::string log;
  for (int i = 0; i < 3000; i++) {
    char line[96];
    snprintf(line, sizeof(line),
             "00:00:%02d.%06d VMMDev: Guest Log: burst line %d\n", 1 + i / 1000,
             i % 1000, i);
    log += line;
  }
  write_file(vm_log(), log);
  STDERR_CAPTURE capture;
  vm.dump_guest_log_lines();
  std::vector<std::string> lines = log_messages(capture.stop());
  // An assertion that stops the test, because front() and back() need a vector that is not empty.
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(lines.front(), "Guest Log: burst line 0");
  EXPECT_EQ(lines.back(), "Guest Log: burst line 2999");
  // The signature searches see the whole burst too.
  EXPECT_NE(vm.vm_log_tail.find("burst line 0\n"), std::string::npos);
}

TEST_F(DIAGNOSTICS_TEST, StateChangeLinesOfVirtualBoxAloneAskForAPoll) {
  struct ROW {
    const char* line;
    bool change;
  } rows[] = {
      {"00:00:05.000000 Console: Machine state changed to 'Paused'", true},
      {"00:00:05.000000 Changing the VM state from 'RUNNING' to "
       "'SUSPENDING'",
       true},
      {"00:00:05.000000 VMMDev: Guest Log: Console: Machine state changed to "
       "'Paused'",
       false},
      {"00:00:05.000000 VMMDev: Guest Log: hello", false},
      {"00:00:05.000000 Console: Machine state changed to 'Pau", false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    write_file(vm_log(), "00:00:01.000000 header\n");
    // Each row starts again with the short log, so the position reached in the previous row's file
    // must be forgotten.
    vm.vm_log_cursor = LOG_CURSOR();
    vm.dump_guest_log_lines();
    // Cleared after the header has been read, so that only the added line can set it.
    vm.vm_state_may_have_changed = false;
    // The line end is added only where a change is expected; the line that breaks off at 'Pau is
    // one still being written.
    write_file(vm_log(), "00:00:01.000000 header\n" + std::string(row.line) +
                             (row.change ? "\n" : ""));
    STDERR_CAPTURE capture;
    vm.dump_guest_log_lines();
    capture.stop();
    // The start is not confirmed in this test: state changes are noticed even while guest lines
    // are still held back.
    EXPECT_EQ(vm.vm_state_may_have_changed, row.change);
  }
}

TEST_F(DIAGNOSTICS_TEST, GuestLinesWaitForAConfirmedStart) {
  write_file(vm_log(), "00:00:05.000000 Guest Log: a previous run's\n");
  STDERR_CAPTURE capture;
  vm.dump_guest_log_lines();
  EXPECT_EQ(capture.stop(), "");
  // The stamp must stay at zero too. Had it moved to five seconds, the first lines of the new run,
  // with lower stamps, would be dropped as old.
  for (int32_t part : vm.last_guest_log_stamp) EXPECT_EQ(part, 0);
}

TEST_F(DIAGNOSTICS_TEST, ReportWithLogsAndNoScreenshotIsTheLogBlock) {
  write_file("home/VBoxSVC.log", "svc line\n");
  write_file(vm_log(), "vm line\n");
  write_file("vbox_trace.txt", "trace line\n");
  // No startup log: its section stays empty.
  STDERR_CAPTURE err;
  vm.dump_hypervisor_diagnostics(true);
  // Comparing the whole text fixes the order of the four sections and shows that neither a
  // screenshot part nor an exit code block is added here.
  EXPECT_EQ(err.stop(),
            "\n    Hypervisor System Log:\n\nsvc line\n"
            "\n    VM Execution Log:\n\nvm line\n"
            "\n    VM Startup Log:\n\n"
            "\n    VM Trace Log:\n\ntrace line\n");
}

TEST_F(DIAGNOSTICS_TEST, ExitCodeBlockFollowsWhenTheCodeIsNotZero) {
  write_file(vm_log(), "vm line\n");
  struct ROW {
    bool with_logs;
    int32_t code;
    const char* tail;  // how the report ends
  };
  // The code is printed in decimal and in hex. In the second row the tail begins at the trace
  // heading, whose section is empty because no trace file was written.
  const ROW rows[] = {
      {false, 1, "\n    VM Exit Code: 1 (0x1)\n\n"},
      {true, 9, "\n    VM Trace Log:\n\n\n    VM Exit Code: 9 (0x9)\n\n"},
      {false, 0, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.code);
    // The scripted VM hands this value to the report as its exit code.
    vm.script.exit_code = row.code;
    STDERR_CAPTURE err;
    vm.dump_hypervisor_diagnostics(row.with_logs);
    std::string text = err.stop();
    // Without logs the exit code block is the entire report, and with code 0 nothing at all is
    // printed, so the full text can be compared.
    if (!row.with_logs) {
      EXPECT_EQ(text, row.tail);
      continue;
    }
    // The sizes are unsigned: a report shorter than the tail would make the subtraction below wrap
    // around.
    ASSERT_GE(text.size(), strlen(row.tail));
    EXPECT_EQ(text.substr(text.size() - strlen(row.tail)), row.tail);
  }
}

TEST_F(DIAGNOSTICS_TEST, ScreenshotReportCarriesThePngAndItsDigest) {
  // The explicit length gives just the eight signature bytes. The loop then runs through all 256
  // byte values, as 7 is odd, so NUL bytes and line ends have to survive the encoding. The 1008
  // bytes are a multiple of three and need no padding.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 1000; i++) png += static_cast<char>(i * 7);
  write_file("vbox_screenshot.png", png);

  STDERR_CAPTURE err;
  ASSERT_EQ(vm.dump_screenshot_report(), 0);
  std::string text = err.stop();

  const std::string head =
      "\nScreen Shot Information (Base64 Encoded PNG):\nMD5 Signature: ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  size_t data = text.find("\nData: ");
  ASSERT_NE(data, std::string::npos);
  ASSERT_EQ(text.substr(text.size() - 2), "\n\n");
  std::string digest = text.substr(head.size(), data - head.size());
  // "\nData: " is seven bytes long and the report ends with two line ends; what lies between is
  // the base64 text.
  std::string encoded = text.substr(data + 7, text.size() - 2 - (data + 7));
  EXPECT_EQ(from_base64(encoded), png);
  // The digest is taken over the raw PNG bytes, not over their base64 form.
  EXPECT_EQ(digest, md5_of_string(png));
}

TEST_F(DIAGNOSTICS_TEST, ScreenshotReportWithLogsComesFirst) {
  write_file("vbox_screenshot.png", "png");
  STDERR_CAPTURE err;
  vm.dump_hypervisor_diagnostics(true);
  std::string text = err.stop();
  EXPECT_EQ(text.find("\nScreen Shot Information"), 0u);
  // Two line ends close the screenshot part and the third opens the log block, so the parts follow
  // each other directly.
  EXPECT_NE(text.find("\n\n\n    Hypervisor System Log:\n\n"),
            std::string::npos);
}

}  // namespace
