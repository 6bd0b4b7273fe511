/*
 * Checks how VBoxManage command lines are run: the code read from the output text, the retries and
 * their delays, the notes added for known failures, and what reaches stderr and the two record
 * files. Most tests put a shell script in the slot's bin directory, call vbm_popen in this
 * process, and compare its result, its output and the files left in the slot directory.
 * MANUAL_CLOCK stands in for time, so a test states the sleeps it expects as a list or a sum.
 * Fixtures and fake scripts must be in place before the call, and a stderr capture must be started
 * before it and stopped before the text is compared.
 */
#include "vm/vbm_popen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/fake_vboxmanage.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "vm/quote_arg.h"

namespace {

// Compared byte for byte after the "Notes:" heading, so a change of wording or line breaks in the
// note itself must be repeated here. The same goes for SERVICE_NOTE.
const char* const LOCK_NOTE =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. ORVIK cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";
const char* const SERVICE_NOTE =
    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
    "be reinstalled.\n\n";
// A plain failure: it names neither a lock nor an unreachable service, so it is tried again only
// when the caller asks for retries.
const char* const E_FAIL_TEXT =
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), "
    "component MachineWrap\n";
// This and CALL_FAILED_TEXT are the two forms of a server that went away. Unlike the unreachable
// service, they are not retried unless the caller asks, and then at an even pace.
const char* const RPC_TEXT =
    "VBoxManage: error: Details: code RPC_S_SERVER_UNAVAILABLE (0x800706ba)\n";
const char* const CALL_FAILED_TEXT =
    "VBoxManage: error: Details: code NS_ERROR_CALL_FAILED (0x800706be), "
    "component SessionMachine\n";

// Reads the text from the fixtures directory itself; tests that need it as a file for the fake
// script use copy_fixture instead, because the script reads from the slot directory.
std::string fixture(const std::string& name) {
  return read_file(std::string(KELDRUN_FIXTURES_DIR) + "/" + name);
}

// The search resumes one byte after each match, so overlapping matches would count too; the
// needles used here cannot overlap themselves.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// vbm_popen runs inside the test process, so the process id in its log lines is this process's own
// and the expected prefix can be built here.
std::string log_prefix(double when) {
  char prefix[128];
  format_log_prefix(when, static_cast<int>(getpid()), prefix, sizeof(prefix));
  return prefix;
}

// Adds to the fake program a fixed time zone and a way to script a different answer for each run.
class VBM_POPEN_TEST : public FAKE_VBOXMANAGE_TEST {
 protected:
  // The base goes first, as it prepares the slot and PATH. The expected texts give 1433160000 as
  // 2015-06-01 12:00:00, which is right only in UTC; tzset makes the C library take up the new TZ
  // at once.
  void SetUp() override {
    FAKE_VBOXMANAGE_TEST::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Fresh replies for a fake_with_replies run: replies[i] is printed on
  // run i + 1, the last one on every run after.
  void set_replies(const std::vector<std::string>& replies) {
    // The fake picks its reply by the number of lines in "attempts", so a leftover file would make
    // the next row start at a later reply. The record files go too, because the rows count entries
    // in them.
    for (const char* name : {"attempts", "vbox_trace.txt", "vbox_replay.txt"})
      remove(name);
    // Numbered replies of an earlier row would win over the plain "reply" file. With a row of
    // three replies followed by a row of one, run 2 would otherwise still print the old reply.2.
    for (int i = 1; i <= 8; ++i) remove(("reply." + std::to_string(i)).c_str());
    for (size_t i = 0; i < replies.size(); ++i)
      write_file("reply." + std::to_string(i + 1), replies[i]);
    // Runs beyond the list fall back to this file, so the last reply repeats. The list must not be
    // empty, since back() has no value then.
    write_file("reply", replies.back());
  }
};

}  // namespace

// The rows fix an order of precedence: the RPC server name beats a code in parentheses, the first
// "(0x" code with digits beats a later one, and an error line without such a code gives
// VBM_E_FAIL. The error words count only at the start of a line, so text quoted from a guest gives
// 0. Hex digits may be of either case and need no closing parenthesis: "(0x1a" at the end gives
// 26.
TEST(RESULT_CODE_TEST, ReadFromTheOutputText) {
  struct ROW {
    const char* output;
    int expected;
  } rows[] = {
      {"Host Information:\nProcessor count: 4\n", 0},
      {"", 0},
      {"callee nsISupports (0x80bb0007)\n", VBM_SESSION_LOCKED},
      {"code VBOX_E_INVALID_OBJECT_STATE (0x80BB0007), component",
       VBM_SESSION_LOCKED},
      {"first (0x80bb0001) then (0x80004005)\n", static_cast<int>(0x80bb0001u)},
      {"digits run to the end (0x1a", 0x1a},
      {"startvm died (0x1)\n", 1},
      {"no digit (0xzz) here\n", 0},
      {"cut short (0x", 0},
      {"RPC_S_SERVER_UNAVAILABLE (0x80004005)\n", VBM_SERVICE_GONE},
      {"RPC_S_SERVER_UNAVAILABLE and nothing else\n", VBM_SERVICE_GONE},
      {"VBoxManage: error: Unknown option: --synthcpu\n", VBM_E_FAIL},
      {"VBoxManage.exe: error: Invalid parameter '--nic9'\n", VBM_E_FAIL},
      {"VBoxManage: error: Could not find a controller named 'SATA'\n",
       VBM_E_FAIL},
      {"VBoxManage: error: a code of its own (0x80bb0002)\n",
       static_cast<int>(0x80bb0002u)},
      {"VBoxManage: error: no digit (0xzz)\n", VBM_E_FAIL},
      {"quoted: VBoxManage: error: not at a line start\n", 0},
      {"Usage:\n\nVBoxManage modifyvm <uuid|vmname>\n\nSyntax error: Unknown "
       "option: --bogus\n",
       VBM_E_FAIL},
      {"Syntax error: Incorrect number of parameters\n", VBM_E_FAIL},
      {"Usage:\n\nVBoxManage snapshot\r\n\r\nSyntax error: x (0x80bb0002)\r\n",
       static_cast<int>(0x80bb0002u)},
      {"a guest said: Syntax error: not at a line start\n", 0},
      {"WARNING: a kernel module\r\nVBoxManage: error: on line two\r\n",
       VBM_E_FAIL},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.output);
    EXPECT_EQ(result_code_of(row.output), row.expected);
  }
  // Whole recorded outputs, to show that the rules also hold amid the other lines of a real
  // message.
  EXPECT_EQ(result_code_of(fixture("vbox_unknown_option.txt")), VBM_E_FAIL);
  EXPECT_EQ(result_code_of(fixture("vbox_session_locked.txt")),
            VBM_SESSION_LOCKED);
}

// The command is completed in place, so the caller's string afterwards holds the full line, its
// trailing blank included. The trace is appended to, which the "earlier" line shows, and the
// output in it is followed by one more line feed.
TEST_F(VBM_POPEN_TEST, CompletesTheCommandAndRecordsTheAttempt) {
  MANUAL_CLOCK clock(1433160000);
  fake_vboxmanage("printf 'Host Information:\\n\\nHost time: now\\n'");
  write_file("vbox_trace.txt", "earlier\n");
  std::string command = "list hostinfo ";
  std::string output;
  EXPECT_EQ(vbm_popen(command, output, "host info", true, false, true), 0);
  EXPECT_EQ(command, "VBoxManage -q list hostinfo ");
  EXPECT_EQ(output, "Host Information:\n\nHost time: now\n");
  EXPECT_EQ(read_file("vbox_replay.txt"), "VBoxManage -q list hostinfo \n");
  EXPECT_EQ(read_file("vbox_trace.txt"),
            "earlier\n2015-06-01 12:00:00 (" + std::to_string(getpid()) +
                "): \nCommand: VBoxManage -q list hostinfo \nExit Code: 0\n"
                "Output:\nHost Information:\n\nHost time: now\n\n");
}

// Lock texts and an unreachable service are retried even when the caller wants no retries; other
// failures only when asked. At most five retries follow the first run. The first wait is 1 second;
// a lock or unreachable service doubles the previous wait, and other failures repeat it.
TEST_F(VBM_POPEN_TEST, RetriesFollowTheCodesAndTheCallersWish) {
  std::string lock = fixture("vbox_session_locked.txt");
  std::string service = fixture("vbox_server_exec_failure.txt");
  std::string linux_service = fixture("vbox_factory_not_registered.txt");
  // VirtualBox 7.0.10's own texts.
  const std::string medium_refused =
      "VBoxManage: error: Medium '/slot/vm_image.vdi' is not accessible. UUID "
      "{b} of the medium '/slot/vm_image.vdi' does not match the value {a} "
      "stored in the media registry ('/home/VirtualBox.xml')\n"
      "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
      "(0x80bb0007), component MediumWrap, interface IMedium, callee "
      "nsISupports\n";
  // Carries the same code as medium_refused, but its text speaks of a lock request, so it is
  // waited out where the refused medium is not.
  const std::string pending =
      "VBoxManage: error: The machine 'p' already has a lock request pending\n"
      "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
      "(0x80bb0007), component MachineWrap, interface IMachine, callee "
      "nsISupports\n";
  // Shares its code with `limited` below. Only the words "The object is not ready" tell a passing
  // state from a lasting refusal, so the pair guards against deciding by the code alone.
  const std::string not_ready =
      "VBoxManage: error: The object is not ready\n"
      "VBoxManage: error: Details: code E_ACCESSDENIED (0x80070005), "
      "component MachineWrap, interface IMachine, callee nsISupports\n";
  const std::string limited =
      "VBoxManage: error: The object functionality is limited\n"
      "VBoxManage: error: Details: code E_ACCESSDENIED (0x80070005), "
      "component MachineWrap, interface IMachine, callee nsISupports\n";
  const int kAccessDenied = static_cast<int>(0x80070005u);
  // One scenario: what the fake prints on successive runs, whether the caller asks for retries,
  // and the result and waits that must follow. `sleeps` also fixes the number of runs, which is
  // one more than its length.
  struct ROW {
    const char* name;
    std::vector<std::string> replies;
    bool retry;
    int result;
    std::vector<std::string> sleeps;
    bool lock_named = false;  // with VBM_SESSION_LOCKED: a lock text came
  };
  const std::string s1 = "sleep 1", s2 = "sleep 2", s4 = "sleep 4",
                    s8 = "sleep 8", s16 = "sleep 16";
  // The mixed rows show how the wait carries over. With lock, lock, failure the waits are 1, 2, 2,
  // 2, 2: the second lock doubles the wait and the failures keep it. With failure, then locks,
  // they are 1, 2, 4, 8, 16, since the first lock already doubles the failure's wait.
  std::vector<ROW> rows = {
      {"success", {"ok\n"}, false, 0, {}},
      {"failure, retries off", {E_FAIL_TEXT}, false, VBM_E_FAIL, {}},
      {"failure, retries on",
       {E_FAIL_TEXT},
       true,
       VBM_E_FAIL,
       {s1, s1, s1, s1, s1}},
      {"service, retries off",
       {service},
       false,
       VBM_SERVICE_UNREACHABLE,
       {s1, s2, s4, s8, s16}},
      {"linux service, retries off",
       {linux_service},
       false,
       VBM_SERVICE_NOT_REGISTERED,
       {s1, s2, s4, s8, s16}},
      {"lock, retries on",
       {lock},
       true,
       VBM_SESSION_LOCKED,
       {s1, s2, s4, s8, s16},
       true},
      {"server gone, retries off", {RPC_TEXT}, false, VBM_SERVICE_GONE, {}},
      {"server gone, retries on",
       {RPC_TEXT},
       true,
       VBM_SERVICE_GONE,
       {s1, s1, s1, s1, s1}},
      {"call failed, retries off",
       {CALL_FAILED_TEXT},
       false,
       VBM_SERVICE_CALL_FAILED,
       {}},
      {"call failed, retries on",
       {CALL_FAILED_TEXT},
       true,
       VBM_SERVICE_CALL_FAILED,
       {s1, s1, s1, s1, s1}},
      // The code alone is no lock: a medium refuses with it too.
      {"medium refused, retries off",
       {medium_refused},
       false,
       VBM_SESSION_LOCKED,
       {}},
      {"medium refused, retries on",
       {medium_refused},
       true,
       VBM_SESSION_LOCKED,
       {s1, s1, s1, s1, s1}},
      {"lock request pending",
       {pending},
       false,
       VBM_SESSION_LOCKED,
       {s1, s2, s4, s8, s16},
       true},
      {"another reader", {not_ready, "ok\n"}, false, 0, {s1}},
      {"access denied otherwise", {limited}, false, kAccessDenied, {}},
      {"lock then success", {lock, "ok\n"}, false, 0, {s1}},
      {"linux service then lock",
       {linux_service, lock},
       false,
       VBM_SESSION_LOCKED,
       {s1, s2, s4, s8, s16},
       true},
      {"delay kept after locks",
       {lock, lock, E_FAIL_TEXT},
       true,
       VBM_E_FAIL,
       {s1, s2, s2, s2, s2}},
      {"locks after a failure",
       {E_FAIL_TEXT, lock},
       true,
       VBM_SESSION_LOCKED,
       {s1, s2, s4, s8, s16},
       true},
  };
  // One script serves all rows, as it looks up its reply files at run time; set_replies changes
  // only those files.
  fake_with_replies();
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    set_replies(row.replies);
    // A new clock for each row, so that the list of sleeps starts empty.
    MANUAL_CLOCK clock;
    std::string command = "showvminfo \"orvik_slot_3\"";
    std::string output;
    EXPECT_EQ(vbm_popen(command, output, "VM info", false, row.retry, true),
              row.result);
    EXPECT_EQ(clock.calls(), row.sleeps);
    // The code by itself cannot tell a locked session from a refused medium, so callers have this
    // second question to ask after the call. It is checked only for the result that it qualifies.
    if (row.result == VBM_SESSION_LOCKED) {
      EXPECT_EQ(vbm_session_lock_named(), row.lock_named);
    }
    // Each sleep lies between two runs, so five sleeps mean six runs. The fake's own count, the
    // trace and the replay file must all agree with that number.
    int attempts = static_cast<int>(row.sleeps.size()) + 1;
    EXPECT_EQ(count_of(read_file("attempts"), "run\n"), attempts);
    std::string trace = read_file("vbox_trace.txt");
    EXPECT_EQ(count_of(trace, "\nCommand: VBoxManage -q showvminfo"), attempts);
    // Looks for the final attempt's record: the result returned to the caller, followed by the
    // last reply as printed, without notes because this call does not ask for error logging.
    EXPECT_NE(trace.find("\nExit Code: " + std::to_string(row.result) +
                         "\nOutput:\n" + row.replies.back() + "\n"),
              std::string::npos);
    EXPECT_EQ(count_of(read_file("vbox_replay.txt"),
                       "VBoxManage -q showvminfo \"orvik_slot_3\"\n"),
              attempts);
  }
}

// A lock that outlasts all retries must give one log entry, not one for each of the six attempts;
// the exact comparison of stderr proves it.
TEST_F(VBM_POPEN_TEST, PersistentLockLogsOneEntryWithTheNote) {
  MANUAL_CLOCK clock(1433160000);
  copy_fixture("vbox_session_locked.txt", "reply");
  fake_vboxmanage("cat reply");
  std::string command = "modifyvm \"orvik_slot_3\" --memory 512";
  std::string output;
  STDERR_CAPTURE capture;
  int result = vbm_popen(command, output, "modifyvm", true, false, true);
  std::string err = capture.stop();
  EXPECT_EQ(result, VBM_SESSION_LOCKED);
  // The waits 1 + 2 + 4 + 8 + 16, all spent although the caller asked for no retries.
  EXPECT_EQ(clock.slept(), 31);
  std::string expected_output =
      fixture("vbox_session_locked.txt") + "\nNotes:\n\n" + LOCK_NOTE;
  EXPECT_EQ(output, expected_output);
  // The prefix uses the clock as it stands after the waits, since the entry is written at the end.
  // The number is 0x80bb0007 read as a signed 32-bit value: 2159738887 - 4294967296 = -2135228409.
  EXPECT_EQ(err, log_prefix(clock.now()) +
                     "Error in modifyvm for VM: -2135228409\nCommand:\n"
                     "VBoxManage -q modifyvm \"orvik_slot_3\" --memory 512\n"
                     "Output:\n" +
                     expected_output + "\n");
}

// The two fixtures give different codes, so the test asks for the class of the result instead of
// one value. Both must be waited out for 31 seconds and end with the same note.
TEST_F(VBM_POPEN_TEST, BothFormsOfTheServiceFailureGetTheServiceNote) {
  for (const char* name :
       {"vbox_server_exec_failure.txt", "vbox_factory_not_registered.txt"}) {
    SCOPED_TRACE(name);
    MANUAL_CLOCK clock;
    copy_fixture(name, "reply");
    fake_vboxmanage("cat reply");
    std::string command = "list hostinfo ";
    std::string output;
    STDERR_CAPTURE capture;
    int result = vbm_popen(command, output, "host info", true, false, true);
    std::string err = capture.stop();
    EXPECT_TRUE(vbm_service_unreachable(result)) << result;
    EXPECT_EQ(clock.slept(), 31);
    EXPECT_EQ(output, fixture(name) + "\nNotes:\n\n" + SERVICE_NOTE);
    EXPECT_EQ(count_of(err, "Error in host info for VM: "), 1);
  }
}

// The two classes do not overlap, and the retry rule depends on the difference: an unreachable
// service is retried unasked, one that is gone only on request. A locked session, a plain failure
// and success belong to neither.
TEST(SERVICE_CODES_TEST, WindowsAndLinuxFormsAreOneClass) {
  struct ROW {
    int code;
    bool unreachable, gone;
  } rows[] = {
      {VBM_SERVICE_UNREACHABLE, true, false},
      {VBM_SERVICE_NOT_REGISTERED, true, false},
      {VBM_SERVICE_GONE, false, true},
      {VBM_SERVICE_CALL_FAILED, false, true},
      {VBM_SESSION_LOCKED, false, false},
      {VBM_E_FAIL, false, false},
      {0, false, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(vbm_service_unreachable(row.code), row.unreachable);
    EXPECT_EQ(vbm_service_gone(row.code), row.gone);
  }
  // Ties the constant to the text it is read from, so the Linux form is recognised from real
  // output and not just from the table.
  EXPECT_EQ(result_code_of(fixture("vbox_factory_not_registered.txt")),
            VBM_SERVICE_NOT_REGISTERED);
}

// Runs 5 and 6 repeat the last reply, a lock. The output keeps only the final run's text, yet both
// notes follow it, the service note first because that failure came first; seeing each failure
// again adds nothing.
TEST_F(VBM_POPEN_TEST, EachNoteIsAddedOnceInTheOrderFirstSeen) {
  MANUAL_CLOCK clock;
  std::string lock = fixture("vbox_session_locked.txt");
  std::string service = fixture("vbox_server_exec_failure.txt");
  fake_with_replies();
  set_replies({service, lock, service, lock});
  std::string command = "startvm \"orvik_slot_3\"";
  std::string output;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vbm_popen(command, output, "start", true, false, false),
            VBM_SESSION_LOCKED);
  std::string err = capture.stop();
  EXPECT_EQ(output, lock + "\nNotes:\n\n" + SERVICE_NOTE + LOCK_NOTE);
  EXPECT_EQ(count_of(err, "Error in start for VM: -2135228409\n"), 1);
}

// With all three flags off, the lock is still waited for and reported by the result, but the
// output stays exactly as printed: even the note is left out, so a caller can parse the text.
TEST_F(VBM_POPEN_TEST, QuietCallLeavesNoRecordAndNoLogLine) {
  MANUAL_CLOCK clock;
  copy_fixture("vbox_session_locked.txt", "reply");
  fake_vboxmanage("cat reply");
  std::string command = "showvminfo \"orvik_slot_3\" --machinereadable";
  std::string output;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vbm_popen(command, output, "VM state", false, false, false),
            VBM_SESSION_LOCKED);
  EXPECT_EQ(capture.stop(), "");
  EXPECT_EQ(output, fixture("vbox_session_locked.txt"));
  EXPECT_FALSE(path_exists("vbox_trace.txt"));
  EXPECT_FALSE(path_exists("vbox_replay.txt"));
}

// The records are an aid only: failing to write them must not replace the command's own result or
// alter its output.
TEST_F(VBM_POPEN_TEST, UnopenableRecordFilesDoNotChangeTheResult) {
  MANUAL_CLOCK clock;
  fake_vboxmanage("echo 'VBoxManage: error: Unknown option: --bogus'");
  // Directories in place of the files make every open fail, even for root.
  ASSERT_EQ(mkdir("vbox_trace.txt", 0755), 0);
  ASSERT_EQ(mkdir("vbox_replay.txt", 0755), 0);
  std::string command = "modifyvm \"x\" --bogus";
  std::string output;
  EXPECT_EQ(vbm_popen(command, output, "modify", false, false, true),
            VBM_E_FAIL);
  EXPECT_EQ(output, "VBoxManage: error: Unknown option: --bogus\n");
  // An unknown option is neither a lock nor a service failure, and no retries were asked for, so
  // there is one run and no wait.
  EXPECT_TRUE(clock.calls().empty());
}

// Three things are needed together: the command went through a shell, the exit status is above
// zero, and some line starts with "sh: ". Status 0 and -1 both fail the second condition, and
// VBoxManage's own errors or a "sh:" inside a line fail the third. The complaint may follow other
// output, as in the "partial listing" row.
TEST(SHELL_REFUSED_TEST, OnlyTheShellsOwnComplaintWithAFailingStatus) {
  struct ROW {
    const char* output;
    bool through_shell;
    int exit_status;
    bool refused;
  } rows[] = {
      {"sh: 1: VBoxManage: not found\n", true, 127, true},
      {"sh: line 1: VBoxManage: command not found\n", true, 127, true},
      {"sh: 1: Syntax error: Unterminated quoted string\n", true, 2, true},
      {"partial listing\nsh: 1: cannot open x: No such file\n", true, 2, true},
      {"sh: 1: VBoxManage: not found\n", false, 127, false},
      {"sh: 1: VBoxManage: not found\n", true, 0, false},
      {"sh: 1: VBoxManage: not found\n", true, -1, false},
      {"VBoxManage: error: Unknown option: --bogus\n", true, 2, false},
      {"quoted sh: in a line\n", true, 1, false},
      {"", true, 127, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.output);
    EXPECT_EQ(shell_refused(row.output, row.through_shell, row.exit_status),
              row.refused);
  }
}

TEST_F(VBM_POPEN_TEST, ProgramTheShellCannotFindIsAFailure) {
  MANUAL_CLOCK clock;
  // No fake: the shell looks on PATH and finds none.
  only_slot_bin_on_path();
  std::string command = "list hostinfo";
  std::string output;
  STDERR_CAPTURE capture;
  EXPECT_EQ(vbm_popen(command, output, "host info", true, false, true),
            ERR_EXEC);
  std::string err = capture.stop();
  // The shell's own start of the line is left out of the comparison. The status is added to the
  // output as a line of its own, because the result is ERR_EXEC and would not show the 127.
  EXPECT_NE(output.find("VBoxManage: not found\nShell exit status: 127\n"),
            std::string::npos)
      << output;
  EXPECT_NE(err.find("Error in host info for VM: -148\n"), std::string::npos);
  // The trace gives the same code as the caller gets, -148, and not the shell's status.
  EXPECT_NE(read_file("vbox_trace.txt").find("\nExit Code: -148\nOutput:\n"),
            std::string::npos);
}

// A line feed or NUL byte cannot reach VBoxManage as written: the shell
// would end or split the line there.
// A line feed or NUL byte cannot reach VBoxManage as written: the shell
// would end or split the line there. The records show them escaped, so a
// value cannot pose as a line of the log or of the replay file.
TEST_F(VBM_POPEN_TEST, ValuesNoCommandLineCanCarryAreRefusedUnrun) {
  // The call below asks for retries, and still no sleep may be recorded: the same value would be
  // refused each time.
  MANUAL_CLOCK clock;
  // The script leaves a file if it runs at all, which the check after the loop relies on.
  fake_vboxmanage("echo ran >> attempts");
  struct ROW {
    // A std::string, as a C string would end at the NUL. The second row passes the length 8 for
    // the same reason: 3 letters, the NUL and 4 letters; without it only "nul" would be tested.
    std::string value;
    const char* shown;
  } rows[] = {
      {"line\nbreak", "\"line\\nbreak\""},
      {std::string("nul\0byte", 8), "\"nul\\0byte\""},
      {"x\n2015-06-01 12:00:00 (1): VM Completion File Detected.",
       "\"x\\n2015-06-01 12:00:00 (1): VM Completion File Detected.\""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.shown);
    // The replay file is compared as a whole below, so the entry of the previous row has to go
    // first.
    for (const char* name : {"vbox_trace.txt", "vbox_replay.txt"}) remove(name);
    std::string command =
        "modifyvm \"vm\" --description " + quote_arg(row.value);
    // The refused command is recorded in its completed form, with the program name in front,
    // though it was never started.
    const std::string shown =
        std::string("VBoxManage -q modifyvm \"vm\" --description ") + row.shown;
    std::string output;
    STDERR_CAPTURE capture;
    EXPECT_EQ(vbm_popen(command, output, "modify", true, true, true),
              ERR_INVALID_PARAM);
    std::string err = capture.stop();
    EXPECT_EQ(output,
              "Not run: a value in the command holds a line break or a NUL "
              "byte.\n");
    EXPECT_EQ(count_of(err, "Error in modify for VM: -178\nCommand:\n" + shown +
                                "\nOutput:\nNot run: "),
              1)
        << err;
    EXPECT_EQ(count_of(read_file("vbox_trace.txt"),
                       "\nCommand: " + shown + "\nExit Code: -178\n"),
              1);
    // Exactly one line: a raw line feed in the value would have made two, the second of which
    // would read as a command.
    EXPECT_EQ(read_file("vbox_replay.txt"), shown + "\n");
    EXPECT_TRUE(clock.calls().empty());
  }
  EXPECT_FALSE(path_exists("attempts"));
}

// Both files start just over the limit and a single call must shorten each: a mark, then the end
// of the old records, then the new record.
TEST_F(VBM_POPEN_TEST, RecordFilesAreCutToTheirEndOnceOverTheLimit) {
  // This time is what makes the new trace record begin with "2015-06-01 ", by which it is found
  // below.
  MANUAL_CLOCK clock(1433160000);
  fake_vboxmanage("echo 'Host Information:'");
  // The lines are numbered so that no two are alike; a piece taken from the wrong place would then
  // not match the end of the old text.
  std::string old_records;
  for (int i = 0; old_records.size() <= kVbmRecordFileLimit; ++i)
    old_records += "old record " + std::to_string(i) + "\n";
  // Begins after the process id, which differs from run to run; the date before it is covered by
  // `head`.
  const std::string NEW_RECORD =
      "): \nCommand: VBoxManage -q list hostinfo\n"
      "Exit Code: 0\nOutput:\nHost Information:\n\n";
  struct ROW {
    const char* file;
    std::string added;  // how what this call appends ends
    const char* head;   // how it begins
  } rows[] = {
      {"vbox_trace.txt", NEW_RECORD, "2015-06-01 "},
      {"vbox_replay.txt", "VBoxManage -q list hostinfo\n", "VBoxManage"},
  };
  for (const ROW& row : rows) write_file(row.file, old_records);
  std::string command = "list hostinfo";
  std::string output;
  EXPECT_EQ(vbm_popen(command, output, "host info", true, false, true), 0);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.file);
    std::string text = read_file(row.file);
    const std::string MARK = "[... earlier records left out ...]\n";
    ASSERT_EQ(text.compare(0, MARK.size(), MARK), 0);
    // Keeps the subtraction below from wrapping around: the sizes are unsigned, and a text shorter
    // than the expected ending would give a huge offset.
    ASSERT_GE(text.size(), MARK.size() + row.added.size());
    // The 200 bytes leave room for the record this call adds, which is a little over 100 bytes in
    // the trace.
    EXPECT_LE(text.size(), kVbmRecordFileKept + MARK.size() + 200);
    EXPECT_EQ(text.compare(text.size() - row.added.size(), row.added.size(),
                           row.added),
              0);
    // What is kept of the old records is their end, from a line start.
    std::string kept =
        text.substr(MARK.size(), text.rfind(row.head) - MARK.size());
    // Guards against cutting too much: a file reduced to its mark and the new record would pass
    // the other size checks. Half the kept size leaves slack for the partial line dropped at the
    // cut.
    ASSERT_GT(kept.size(), kVbmRecordFileKept / 2);
    EXPECT_EQ(old_records.compare(old_records.size() - kept.size(), kept.size(),
                                  kept),
              0);
    // The byte before the kept part must end a line, so the first record kept is whole and not the
    // tail of one.
    EXPECT_EQ(old_records[old_records.size() - kept.size() - 1], '\n');
  }
}
