// A command cut short for the client in a pass: the client's quit or abort
// is carried out, not the end the failed command would lead to, and a
// request the pass already knows is left to its own steps.
#include <gtest/gtest.h>

#include <string>

#include "driver/pass.h"
#include "runtime/runtime_status.h"
#include "tests/driver/pass_fixture.h"
#include "vm/vbm_popen.h"

namespace {

const char kLostLine[] =
    "ERROR: Keldrun lost communication with VirtualBox, rescheduling task "
    "for a later time.";

struct CUT_ROW {
  const char* name;
  bool known_at_start;  // the request came before the pass began
  bool abort;           // else a quit
  bool cut_short;       // the poll's command was cut short
  const char* calls;    // after poll_vm(true); the end's readings first
  const char* next;     // describe() of the next step
};

const CUT_ROW kRows[] = {
    {"quit during the poll", false, false, true,
     " read_vm_cpu_time restore_vm_priority power_off_vm",
     "temporary_exit 0 86400"},
    {"abort during the poll", false, true, true,
     " read_vm_cpu_time restore_vm_priority take_screenshot power_off_vm "
     "unregister_vm(true) dump_hypervisor_diagnostics(true)",
     "finish 194 86400"},
    // The poll is not refused; the pass's quit step takes the request.
    {"quit known when the pass began", true, false, false,
     " read_vm_cpu_time restore_vm_priority power_off_vm",
     "temporary_exit 0 86400"},
};

class PASS_CUT_SHORT_TEST : public PASS_TEST {
 protected:
  void TearDown() override {
    set_command_cut_short(nullptr);
    PASS_TEST::TearDown();
  }
};

}  // namespace

TEST_F(PASS_CUT_SHORT_TEST, ClientsRequestReplacesTheEndOfACutCommand) {
  for (const CUT_ROW& row : kRows) {
    SCOPED_TRACE(row.name);
    runtime_status = RuntimeStatus();
    std::atomic<int32_t>& request =
        row.abort ? runtime_status.abort_request : runtime_status.quit_request;
    if (row.known_at_start) request = 1;
    // A cut poll fails, which alone would end the pass as VirtualBox lost.
    vm.script.results["poll_vm"] = row.cut_short ? -148 : 0;
    vm.script.on_call = [this, &request, &row](const std::string& name) {
      if (name != "poll_vm(true)") return;
      request = 1;
      // The poll's command, which the runner refuses at once when the
      // request is new to the pass.
      std::string command = "--version";
      std::string output;
      int r = vbm_popen(command, output, "VM state", false, false, false);
      EXPECT_EQ(r == RESULT_CUT_SHORT, row.cut_short) << r;
    };
    NEXT_STEP step = pass();
    vm.script.on_call = nullptr;
    EXPECT_EQ(describe(step), row.next);
    EXPECT_EQ(vm.calls, std::string("poll_vm(true)") + row.calls);
    EXPECT_FALSE(logged(kLostLine));
  }
}
