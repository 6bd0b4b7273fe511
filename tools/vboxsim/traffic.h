// What flows between the guest and its VM process while it runs: the
// guest's log lines and reported network traffic, the bandwidth limit
// that shapes that traffic, and the CPU execution cap.
#ifndef KELDRUN_TOOLS_VBOXSIM_TRAFFIC_H_
#define KELDRUN_TOOLS_VBOXSIM_TRAFFIC_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tools/vboxsim/registry.h"

namespace vboxsim {

// Bytes the guest reported and the counters have not yet taken.
struct GUEST_TRAFFIC {
  int64_t rx = 0;
  int64_t tx = 0;
};

// Tails the script guest's two files (see guest.h).
struct GUEST_CHANNEL {
  off_t log_offset = 0;     // bytes of the guest log already copied
  off_t net_offset = 0;     // bytes of the traffic file already read
  std::string log_partial;  // an unfinished last line
  std::string net_partial;
  GUEST_TRAFFIC pending;

  // Empties both files for a fresh start.
  void open(const VM_RECORD& vm);
  // Copies finished guest lines into VBox.log as "VMMDev: Guest Log: "
  // lines and collects reported traffic.
  void drain(const VM_RECORD& vm);
};

// Moves pending traffic into the VM's counters. As in VirtualBox, a
// bandwidth group limits the traffic only when NIC 1 names it; with the
// cable unplugged the traffic is dropped.
struct TRAFFIC_SHAPER {
  double last = 0;       // epoch of the last accounting
  double rx_credit = 0;  // bytes the limit still allows
  double tx_credit = 0;
  double base_carry = 0;  // fraction of a byte of background traffic

  void start(double now);
  // Returns true when the counters changed. `rate` is background traffic
  // in bytes per second in each direction.
  bool account(VM_RECORD* vm, double now, double rate, GUEST_TRAFFIC* pending);
};

// With an execution cap below 100 %, the guest may run only during that
// share of every 100 ms window.
bool cpu_cap_allows(const VM_RECORD& vm, double now);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_TRAFFIC_H_
