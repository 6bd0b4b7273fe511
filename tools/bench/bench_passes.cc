// 10,000 monitoring passes in process on a manual clock, against the
// scripted controller of the driver's tests (so no VBoxManage runs): the
// driver's and the runtime's memory over a long supervision. The clock is
// its own, not the tests' one, which keeps a record of every sleep. Prints
// "<VmHWM after 5,000 passes> <VmHWM after 10,000> <VmRSS after 5,000>
// <VmRSS after 10,000>" in KiB; exits 1 when a pass ends the job.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "driver/guest_exchange.h"
#include "driver/pass.h"
#include "runtime/runtime_status.h"
#include "runtime/timer.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "tests/vm/recording_vm.h"
#include "tools/bench/proc_files.h"
#include "util/clock.h"

namespace {

long status_kib(const char* field) {
  return static_cast<long>(proc_field("/proc/self/status", field));
}

// Time stands still until something sleeps; sleeping moves it at once.
double manual_now = 1433160000.0;
double now() { return manual_now; }
void sleep_whole(unsigned seconds) { manual_now += seconds; }
void sleep_micro(long microseconds) { manual_now += microseconds / 1e6; }
const SYSTEM_CLOCK kManualClock = {now, sleep_whole, sleep_micro};

}  // namespace

int main() {
  char dir[] = "/tmp/keldrun-passes-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0 || mkdir("shared", 0755) != 0) return 2;
  if (!freopen("/dev/null", "w", stderr)) return 2;  // the passes' log
  install_clock(&kManualClock);
  runtime_status = RuntimeStatus();
  reset_timer_state();
  reset_trickle_state();
  clear_upload_status_list();
  reset_guest_exchange();
  SCRIPTED_VM vm;
  vm.script.poll_states = {{true, false, false, false}};
  vm.is_up = true;
  DRIVER driver(vm);
  long hwm[2] = {0, 0}, rss[2] = {0, 0};
  int failed = 0;
  for (int i = 1; i <= 10000 && !failed; ++i) {
    vm.calls.clear();  // the double's own record would grow
    if (ends_process(run_pass(driver))) failed = i;
    if (i == 5000 || i == 10000) {
      hwm[i / 10000] = status_kib("VmHWM");
      rss[i / 10000] = status_kib("VmRSS");
    }
  }
  printf("%ld %ld %ld %ld\n", hwm[0], hwm[1], rss[0], rss[1]);
  std::string cleanup = std::string("rm -rf ") + dir;
  if (system(cleanup.c_str()) != 0) return 2;
  return failed ? 1 : 0;
}
