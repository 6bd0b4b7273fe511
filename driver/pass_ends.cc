/*
 * Turns the reason a pass stops into a fixed sequence of work on the VM and the result the process
 * ends with. Steps in the other files pick a row, and end_pass walks its operations from first to
 * last, so the order inside a row is behaviour: the guest exchange comes before the teardown. A
 * request from the client that cut a command short replaces the chosen row before any of its
 * operations run. Rows are shared constants, so an end that differs per call goes into a copy.
 */
#include "driver/pass_ends.h"

#include <cstdint>
#include <cstdio>

#include "driver/codes.h"
#include "driver/guest_exchange.h"
#include "driver/pass.h"
#include "util/files.h"
#include "util/log_line.h"
#include "vm/vbm_popen.h"

namespace {

constexpr char kOutputFile[] = "output";
constexpr char kOutputText[] = "Work Unit completed!\n";

using OP = END_OP;

}  // namespace

const PASS_END kLostVirtualBox = {
    {OP::LOG, OP::RESTORE_PRIORITY, OP::POWER_OFF},
    {"ERROR: Keldrun lost communication with VirtualBox, rescheduling task "
     "for a later time."},
    temporary_exit(kTemporaryExitDelay, kUnmanageable, false)};

// There is no LOG here because quit_step writes its own line before asking for this end.
const PASS_END kClientQuit = {
    {OP::RESTORE_PRIORITY, OP::SAVE_OR_POWER_OFF},
    {},
    temporary_exit(kTemporaryExitDelay, nullptr, false)};

const PASS_END kStopped = {
    {OP::RESTORE_PRIORITY, OP::SCREENSHOT, OP::TEAR_DOWN, OP::DIAGNOSTICS},
    {},
    finish(STATUS_STOPPED_EARLY)};

// Its end is the trigger file's status.
const PASS_END kCompleted = {
    {OP::LAST_EXCHANGE, OP::RESTORE_PRIORITY, OP::TEAR_DOWN}, {}, {}};

// Its end is the trigger file's delay.
const PASS_END kTemporaryExitAsked = {
    {OP::LAST_EXCHANGE, OP::RESTORE_PRIORITY, OP::CHECKPOINT, OP::POWER_OFF},
    {},
    {}};

// Power-off without TEAR_DOWN leaves the VM registered for the later attempt.
const PASS_END kHostOutOfMemory = {
    {OP::LOG, OP::RESTORE_PRIORITY, OP::POWER_OFF},
    {"NOTE: VirtualBox has failed to allocate enough memory to continue.",
     "  This might be a temporary problem and so this job will be "
     "rescheduled for another time."},
    temporary_exit(kTemporaryExitDelay,
                   "VM Hypervisor was unable to allocate enough memory.",
                   false)};

// The VM stays registered for the restart, which restores its snapshot.
const PASS_END kVmProcessDied = {
    {OP::LOG},
    {"VM Process Ended Unexpectedly; the task restarts from its last "
     "checkpoint."},
    temporary_exit(kTemporaryExitDelay,
                   "VM process ended unexpectedly; restarting from the last "
                   "checkpoint later.",
                   false)};

// STATUS_STOPPED_EARLY holds only while EXIT_CODE reads 0: a guest code of 3 makes the status 3.
const PASS_END kPrematureShutdown = {
    {OP::LAST_EXCHANGE, OP::TEAR_DOWN, OP::LOG, OP::DIAGNOSTICS, OP::EXIT_CODE},
    {"VM Premature Shutdown Detected."},
    finish(STATUS_STOPPED_EARLY)};

// vm_state_step comes here only for a VM that did not crash, has no completion file named and has
// reached any job duration, hence status 0.
const PASS_END kVmExited = {
    {OP::LAST_EXCHANGE, OP::TEAR_DOWN, OP::LOG, OP::QUIET_DIAGNOSTICS},
    {"Virtual machine exited."},
    because(finish(0), END_REASON::VM_POWERED_OFF)};

// A final end: the client removes the slot, so the VM must not stay
// registered with VirtualBox (power off alone would leave it there).
const PASS_END kGuestOutOfMemory = {
    {OP::LOG, OP::RESTORE_PRIORITY, OP::DIAGNOSTICS, OP::TEAR_DOWN},
    {"ERROR: VM reports there is not enough memory to finish the task."},
    finish(STATUS_GUEST_OUT_OF_MEMORY)};

// The caller gives the message.
const PASS_END kUnmanageableVm = {
    {OP::LOG, OP::POWER_OFF},
    {},
    temporary_exit(kTemporaryExitDelay, kUnmanageable, false)};

const PASS_END kDurationReached = {
    {OP::LAST_EXCHANGE, OP::TEAR_DOWN, OP::OUTPUT_FILE}, {}, finish(0)};

NEXT_STEP end_pass_with(DRIVER& driver, const PASS_END& row,
                        const NEXT_STEP& end) {
  // The copy has its own address, so end_pass never takes it for the client's row; after a
  // cut-short command the client's end wins over `end`.
  PASS_END own = row;
  own.end = end;
  return end_pass(driver, own);
}

const PASS_END& client_end() {
  // Asked afresh on each call; a quit wins when an abort is pending too.
  return client_quit_or_gone() ? kClientQuit : kStopped;
}

void take_last_readings(DRIVER& driver) {
  DRIVER_STATE& s = driver.state;
  s.current_cpu_time = driver.vm.read_vm_cpu_time() + s.cpu_time_at_start;
  update_progress(driver);
  VBOX_CHECKPOINT& record = driver.checkpoint;
  // The elapsed time stays that of the checkpoint and only the CPU time moves on: a record of 600
  // s elapsed and 500 s CPU, read now at 560, is saved as 600 and 560.
  if (record.cpu_time > 0 && s.current_cpu_time != record.cpu_time) {
    save_state_file(driver, record.elapsed_time, s.current_cpu_time);
  }
}

NEXT_STEP end_pass(DRIVER& driver, const PASS_END& row, const char* message) {
  // The client's request comes before the end of a command it cut short.
  const bool for_client = command_was_cut_short();
  set_command_cut_short(nullptr);
  // Comparing addresses stops the recursion once the row is the client's own. The caller's message
  // is dropped with its row.
  if (for_client && &row != &client_end())
    return end_pass(driver, client_end());
  VBOX_BASE& vm = driver.vm;
  // A copy, since EXIT_CODE may change the status.
  NEXT_STEP end = row.end;
  // While the VM process still runs: its CPU time goes with it.
  take_last_readings(driver);
  for (END_OP op : row.ops) {
    switch (op) {
      case OP::LAST_EXCHANGE:
        // What a failed VM left half written is no result to hand on.
        if (!vm.has_crashed) last_exchange_with_guest(vm);
        break;
      case OP::LOG:
        for (const char* line : row.lines) write_log_line("%s", line);
        if (message) write_log_line("%s", message);
        break;
      case OP::RESTORE_PRIORITY:
        vm.restore_vm_priority();
        break;
      case OP::SCREENSHOT:
        vm.take_screenshot();
        break;
      case OP::CHECKPOINT:
        save_checkpoint(driver);
        break;
      case OP::SAVE_OR_POWER_OFF:
        if (vm.enable_vm_savestate_usage) {
          // The checkpoint comes first because its snapshot is taken of the running VM.
          save_checkpoint(driver);
          vm.save_vm_state();
        } else {
          vm.power_off_vm();
        }
        break;
      case OP::POWER_OFF:
        vm.power_off_vm();
        break;
      case OP::TEAR_DOWN:
        vm.tear_down_vm();
        break;
      case OP::DIAGNOSTICS:
        vm.dump_hypervisor_diagnostics(true);
        break;
      case OP::QUIET_DIAGNOSTICS:
        vm.dump_hypervisor_diagnostics(false);
        break;
      case OP::EXIT_CODE: {
        int32_t code = 0;
        vm.read_vm_exit_code(code);
        if (code) end.status = code;
        break;
      }
      case OP::OUTPUT_FILE:
        // This break leaves only the switch, so later operations of the row would still run.
        if (!vm.enable_tolv_dataformat) break;
        if (FILE* file = fopen_retry(kOutputFile, "w")) {
          fputs(kOutputText, file);
          fclose(file);
        }
        break;
    }
  }
  return end;
}
