// A command cut short for the client in a pass: the client's quit or abort
// is carried out, not the end the failed command would lead to, and a
// request the pass already knows is left to its own steps.
#include <gtest/gtest.h>

#include <string>

#include "driver/bring_up.h"
#include "driver/pass.h"
#include "job/port_files.h"
#include "runtime/runtime_status.h"
#include "tests/driver/pass_fixture.h"
#include "tests/support/state_file.h"
#include "util/files.h"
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

// A first run quit while its VM comes online, in a job that saves its
// state: the state file keeps the ports VM creation picked (the record has
// none before the hand-over), and no port file is written, since one that
// exists is never written again.
TEST_F(PASS_CUT_SHORT_TEST, QuitBeforeTheHandOverKeepsThePortsUnpublished) {
  vm.disk_file = "vm_image.vdi";
  write_file(vm.disk_file.c_str(), "image");
  vm.is_up = false;
  vm.enable_vm_savestate_usage = true;
  vm.script.results["poll_vm"] = -148;
  // The first poll is the bring-up's own, after the VM's build picked its
  // ports; the second is the online wait's.
  int polls = 0;
  vm.script.on_call = [this, &polls](const std::string& name) {
    if (name != "poll_vm(false)") return;
    if (++polls == 1) {
      vm.pf_host_port = 8080;
      vm.remote_desktop_port = 5901;
    }
    if (polls != 2) return;
    runtime_status.quit_request = 1;
    std::string command = "--version";
    std::string output;
    EXPECT_EQ(vbm_popen(command, output, "VM state", false, false, false),
              RESULT_CUT_SHORT);
  };
  NEXT_STEP step = bring_up(driver);
  vm.script.on_call = nullptr;
  EXPECT_EQ(describe(step), "temporary_exit 0 86400");
  EXPECT_NE(vm.calls.find("start_vm poll_vm(false)"), std::string::npos)
      << vm.calls;
  EXPECT_NE(vm.calls.find("take_checkpoint_snapshot"), std::string::npos)
      << vm.calls;
  int read = -1;
  VBOX_CHECKPOINT saved = read_state("vbox_checkpoint.xml", &read);
  ASSERT_EQ(read, 0);
  EXPECT_EQ(saved.webapi_port, 8080);
  EXPECT_EQ(saved.remote_desktop_port, 5901);
  EXPECT_FALSE(path_exists(kWebApiPortFile.path));
  EXPECT_FALSE(path_exists(kRemoteDesktopPortFile.path));
}
