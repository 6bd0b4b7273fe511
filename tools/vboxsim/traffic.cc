/*
 * Carries guest output into the VM's log and byte counters. drain tails the two guest files from
 * the stored offsets, logs finished lines and adds reported bytes to pending; account then moves
 * pending bytes into the record, held back by the bandwidth limit. Call open before the first
 * drain and start before the first account, since both work on differences from the last call.
 * Byte sums stop at INT64_MAX instead of overflowing. cpu_cap_allows stands apart and depends only
 * on a setting and the clock.
 */
#include "tools/vboxsim/traffic.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {

namespace {

// New bytes of a file from `offset` on.
std::string read_from(const std::string& path, off_t* offset) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  // The offset moves only by what was really read, so a missing file or a failed seek leaves it in
  // place for the next try.
  if (lseek(fd, *offset, SEEK_SET) == *offset) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, n);
  }
  close(fd);
  *offset += static_cast<off_t>(text.size());
  return text;
}

// Splits off finished lines, keeping an unfinished tail in `partial`.
std::vector<std::string> finished_lines(std::string* partial,
                                        const std::string& more) {
  *partial += more;
  std::vector<std::string> lines;
  size_t nl;
  while ((nl = partial->find('\n')) != std::string::npos) {
    lines.push_back(partial->substr(0, nl));
    partial->erase(0, nl + 1);
  }
  return lines;
}

// Longer than any "rx N" line.
const size_t kMaxReportLine = 64;

// a + b for b >= 0, at most INT64_MAX: a guest may report any number.
int64_t saturated_sum(int64_t a, int64_t b) {
  // The test on a keeps INT64_MAX - a from overflowing for a negative a; with a <= 0 the plain sum
  // cannot pass the maximum.
  return a > 0 && b > INT64_MAX - a ? INT64_MAX : a + b;
}

// The guest's count of bytes: a whole non-negative number, else nothing.
void add_bytes(int64_t* total, const std::string& text) {
  // The fallback -1 makes unreadable or too large text fail the test below, just as a negative
  // number does.
  int64_t n = to_int64(trim(text), -1);
  if (n > 0) *total = saturated_sum(*total, n);
}

// Returns the bytes let through now and leaves the rest pending. With limit 1000, dt 0.25 and no
// credit, 250 of 600 pending bytes pass and 350 wait; after 5 idle seconds the credit is 1000, not
// 5000. A fraction of a byte stays in the credit.
int64_t take(int64_t* pending, double* credit, int64_t limit, double dt) {
  if (limit <= 0 || limit == kNoBandwidthLimit) {
    int64_t all = *pending;
    *pending = 0;
    return all;
  }
  // At most one second's worth of unused allowance carries over.
  *credit = std::min(*credit + limit * dt, static_cast<double>(limit));
  int64_t n = std::min(*pending, static_cast<int64_t>(*credit));
  *credit -= static_cast<double>(n);
  *pending -= n;
  return n;
}

}  // namespace

void GUEST_CHANNEL::open(const VM_RECORD& vm) {
  write_file_atomic(guest_log_path(vm), "");
  write_file_atomic(guest_net_path(vm), "");
  // The files start again at length 0, so old offsets would skip the first new bytes and an old
  // tail would be glued to the first new line.
  log_offset = net_offset = 0;
  log_partial.clear();
  net_partial.clear();
}

void GUEST_CHANNEL::drain(const VM_RECORD& vm) {
  for (const auto& line : finished_lines(
           &log_partial, read_from(guest_log_path(vm), &log_offset))) {
    vm_log(vm, "VMMDev: Guest Log: " + line);
  }
  for (const auto& line : finished_lines(
           &net_partial, read_from(guest_net_path(vm), &net_offset))) {
    std::string t = trim(line);
    // The prefix includes the space, so a bare "rx" does not match; further spaces are trimmed by
    // add_bytes.
    if (starts_with(t, "rx ")) add_bytes(&pending.rx, t.substr(3));
    if (starts_with(t, "tx ")) add_bytes(&pending.tx, t.substr(3));
  }
  // A line that never ends is not a report.
  if (net_partial.size() > kMaxReportLine) net_partial.clear();
}

void TRAFFIC_SHAPER::start(double now) { last = now; }

bool TRAFFIC_SHAPER::account(VM_RECORD* vm, double now, double rate,
                             GUEST_TRAFFIC* pending) {
  // A clock set back counts as no time passed. last moves on even when the VM is not running, so a
  // pause earns neither background traffic nor credit.
  double dt = std::max(0.0, now - last);
  last = now;
  if (vm->state != "running") return false;
  if (setting(*vm, "cableconnected1", "on") != "on" ||
      setting(*vm, "nic1", "nat") == "none") {
    pending->rx = pending->tx = 0;
    return false;
  }
  // Whole bytes are taken and the fraction is kept for the next call: 10 bytes per second over
  // 0.25 s gives 2 now and carries 0.5.
  base_carry += rate * dt;
  int64_t base = static_cast<int64_t>(base_carry);
  base_carry -= static_cast<double>(base);
  pending->rx = saturated_sum(pending->rx, base);
  pending->tx = saturated_sum(pending->tx, base);
  // 0 means unlimited to take, and it stays 0 when no group has the name.
  int64_t limit = 0;
  std::string group = setting(*vm, "nicbandwidthgroup1");
  for (const auto& g : vm->bandwidth_groups) {
    if (g.name == group) limit = g.limit_bytes;
  }
  int64_t rx = take(&pending->rx, &rx_credit, limit, dt);
  int64_t tx = take(&pending->tx, &tx_credit, limit, dt);
  vm->rx_bytes = saturated_sum(vm->rx_bytes, rx);
  vm->tx_bytes = saturated_sum(vm->tx_bytes, tx);
  return rx > 0 || tx > 0;
}

bool cpu_cap_allows(const VM_RECORD& vm, double now) {
  int64_t cap = to_int64(setting(vm, "cpuexecutioncap", "100"), 100);
  if (cap >= 100) return true;
  // A cap of 40 allows the first 0.04 s of each 0.1 s window. Text that is not a number counts as
  // 100 and so sets no cap.
  return std::fmod(now, 0.1) < cap / 1000.0;
}

}  // namespace vboxsim
