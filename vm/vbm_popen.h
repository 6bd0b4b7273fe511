// The one runner of VBoxManage commands. Every VM operation goes through
// vbm_popen; nothing else in the program starts VBoxManage. Results are
// derived from the command's text, never from its exit status. Main thread
// only: it starts children, waits and sleeps (through util/clock.h) in the
// caller.
#ifndef KELDRUN_VM_VBM_POPEN_H_
#define KELDRUN_VM_VBM_POPEN_H_

#include <string>

#include "vm/shell_command.h"

// Result codes with special handling, as signed 32-bit values. The service
// codes come in a Windows (COM) and a Linux (XPCOM) form.
constexpr int VBM_SESSION_LOCKED = static_cast<int>(0x80BB0007u);
constexpr int VBM_SERVICE_UNREACHABLE = static_cast<int>(0x80080005u);
constexpr int VBM_SERVICE_NOT_REGISTERED = static_cast<int>(0x80040154u);
constexpr int VBM_SERVICE_GONE = static_cast<int>(0x800706BAu);
constexpr int VBM_SERVICE_CALL_FAILED = static_cast<int>(0x800706BEu);
// An error line without a code of its own (syntax errors and the like).
constexpr int VBM_E_FAIL = static_cast<int>(0x80004005u);

// Seconds a command may take to end before it is killed (on the monotonic
// clock).
constexpr double kVbmTimeLimit = 900.0;

// vbox_trace.txt and vbox_replay.txt are cut to their last
// kVbmRecordFileKept bytes once over kVbmRecordFileLimit: the failure
// diagnostics read only the end of the trace.
constexpr long kVbmRecordFileLimit = 16L * 1024 * 1024;
constexpr long kVbmRecordFileKept = 4L * 1024 * 1024;

// The service could not be started or reached: CO_E_SERVER_EXEC_FAILURE
// (Windows) or NS_ERROR_FACTORY_NOT_REGISTERED (Linux).
bool vbm_service_unreachable(int result);
// The service went away during the call: RPC_S_SERVER_UNAVAILABLE (Windows)
// or NS_ERROR_CALL_FAILED (Linux).
bool vbm_service_gone(int result);

// The result code of a command's output:
// - the hexadecimal number after the first "(0x" (up to the next ')'),
//   truncated to 32 bits; 0 when no hexadecimal digit follows;
// - else VBM_E_FAIL when a line begins with "VBoxManage: error:",
//   "VBoxManage.exe: error:" or (4.x's syntax errors) "Syntax error:";
// - else 0.
// Any mention of "RPC_S_SERVER_UNAVAILABLE" makes it VBM_SERVICE_GONE.
int result_code_of(const std::string& output);

// True when the shell, not the command, failed: it ran the line, ended
// with a status other than 0 and wrote a line of its own ("sh: ...", as
// for a program not found or a syntax error).
bool shell_refused(const std::string& output, bool through_shell,
                   int exit_status);

// Runs `command` once as "/bin/sh -c '<command> 2>&1'" would, starting
// VBoxManage itself when the line is in quote_arg's form (run_command_line,
// vm/shell_command.h), with the program's environment plus LC_ALL=C,
// standard output and error on one pipe, in a process group of its own and
// with no other descriptor inherited. `output` is cleared, then holds what
// the command wrote (its head and tail when it wrote more than
// run_command_line keeps); the command's own end ends the wait, a
// descendant still holding its output after kCommandOutputGrace is killed
// with the group, and a stopped command is continued or, stopped for
// kCommandStoppedLimit, killed. Returns result_code_of(output), with codes
// set here:
// - ERR_INVALID_PARAM (-178), nothing run, when the line holds a line feed
//   or a NUL byte: neither reaches VBoxManage as written;
// - ERR_FOPEN (-108) when the pipe or the child cannot be made (logged as
//   "vbm_popen popen failed! (errno)."), unless the output rule above says
//   a service-gone code;
// - ERR_TIMEOUT (-182) when the command still runs kVbmTimeLimit seconds
//   of monotonic_seconds() after its start, or stayed stopped, whatever
//   the partial output (kept) says; the whole process group is killed;
// - RESULT_CUT_SHORT (-1001) when the check of set_command_cut_short said
//   so before the start (nothing run) or while the command ran (its group
//   killed); "Cut short: the client asked the task to end." is added to
//   the output;
// - ERR_EXEC (-148) when shell_refused(); "Shell exit status: <n>" is added
//   to the shell's text.
int vbm_popen_once(const std::string& command, std::string& output);

// Runs one VBoxManage command. `command` holds its arguments (values quoted
// with quote_arg) and is rewritten in place to "VBoxManage -q <arguments>".
// Tries up to 6 times: a machine held by a session or read by another
// process (VBOX_E_INVALID_OBJECT_STATE with a lock text, E_ACCESSDENIED with
// "The object is not ready") and the service-unreachable codes are always
// retried, other failures only with `retry_failures`, and a command that
// timed out (-182), could not be passed (-178) or was cut short (-1001)
// never; the pause between attempts starts at 1 second and doubles at each
// of those codes after the first attempt (never shrinking), and is taken in
// steps of at most a second, after each of which the cut-short check is
// asked (true: -1001 is returned). With `trace`, every attempt is recorded
// by write_command_trace. A line holding a line feed or NUL byte is not run
// and is recorded and logged with them written as "\n" and "\0". When the
// last attempt fails and `log_errors` is set, explanatory notes gathered on
// the way are appended to `output` and one entry "Error in <item> for VM:
// <code>" with the command and output is logged. Returns the result of the
// last attempt; `output` holds its text.
int vbm_popen(std::string& command, std::string& output, const char* item,
              bool log_errors, bool retry_failures, bool trace);

// Installs `wanted` (null removes it) as the check every command asks
// before its start and at each wait step: true when the client has asked
// the task to end, so the command is to be cut short. Clears the flag of
// command_was_cut_short. The caller removes the check before the commands
// that carry out the end, which are never cut short.
void set_command_cut_short(bool (*wanted)());
// True once a command gave RESULT_CUT_SHORT since the last
// set_command_cut_short.
bool command_was_cut_short();

// The result of the last vbm_popen call (0 before the first): for callers
// whose own operation hides it, such as a failed state poll.
int vbm_last_result();

// Whether the last VBM_SESSION_LOCKED result vbm_popen returned came with a
// lock text (a session held the machine); false before the first. Later results
// of other codes leave it, so a caller that ran more commands after the failure
// still learns what that code meant. The code alone names no lock: a medium or
// a snapshot refuses with it too.
bool vbm_session_lock_named();

// Appends `command` to vbox_replay.txt, then one record to vbox_trace.txt
// in the working directory: the log prefix "<local time> (<pid>): " and
// "\nCommand: %s\nExit Code: %d\nOutput:\n%s\n". A file that does not open
// is skipped silently. Both files are kept bounded (kVbmRecordFileLimit).
void write_command_trace(const std::string& command, const std::string& output,
                         int result);

// Appends `command` and a newline to vbox_replay.txt; skipped silently when
// the file does not open.
void append_replay_line(const std::string& command);

#endif  // KELDRUN_VM_VBM_POPEN_H_
