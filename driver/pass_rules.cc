// The pass's decisions that need only the driver's state and the time.
#include "driver/pass.h"

#include "util/numbers.h"

bool period_elapsed(double now, double since, double period) {
  return now - since >= period;
}

bool vm_poll_due(const POLL_INPUTS& in, double now) {
  return !in.polled || in.may_have_changed || in.process_gone ||
         period_elapsed(now, in.polled_at, kSafetyPollInterval);
}

bool heartbeat_check_due(const DRIVER_STATE& state, double minimum_interval) {
  double wait =
      state.first_heartbeat_check ? kFirstHeartbeatCheck : minimum_interval;
  return period_elapsed(state.elapsed_time, state.heartbeat_seen_at, wait);
}

bool checkpoint_interval_reached(const DRIVER_STATE& state,
                                 bool disable_automatic_checkpoints) {
  return disable_automatic_checkpoints ||
         period_elapsed(state.elapsed_time, state.checkpoint_elapsed_time,
                        state.checkpoint_interval + state.checkpoint_offset);
}

bool status_block_due(const DRIVER_STATE& state) {
  return period_elapsed(state.elapsed_time, state.status_reported_at,
                        kStatusBlockPeriod);
}

bool count_traffic_poll(DRIVER_STATE& state) {
  state.traffic_passes++;
  if (!period_elapsed(state.traffic_passes, state.traffic_polled_at,
                      kTrafficPollPeriod)) {
    return false;
  }
  state.traffic_polled_at = state.traffic_passes;
  return true;
}

bool exchange_due(DRIVER_STATE& state) {
  // Asked on every pass, suspended or not, so that it stays on the tenths.
  if (!period_elapsed(state.pass_count, state.exchanged_at_pass,
                      kExchangePeriod)) {
    return false;
  }
  state.exchanged_at_pass = state.pass_count;
  return true;
}

int32_t cpu_cap_percent(double cpu_usage_limit) {
  double v = cpu_usage_limit;
  if (v == 0) v = 100;
  if (v < 1) v = 1;
  // VirtualBox refuses a cap above 100.
  if (!(v <= 100)) v = 100;
  return to_int32(v);
}

bool network_cap_kilobytes(double max_up, double max_down, int32_t& cap) {
  double u = max_up;
  if (max_down != 0 && (u == 0 || u > max_down)) u = max_down;
  if (u == 0) return false;
  // A rate beyond int32 kilobytes is no cap worth keeping apart.
  cap = to_int32(u / 1024);
  return true;
}

double checkpoint_interval_for(double checkpoint_period,
                               double minimum_checkpoint_interval) {
  return minimum_checkpoint_interval > checkpoint_period
             ? minimum_checkpoint_interval
             : checkpoint_period;
}

double duration_fraction(double elapsed_time, double job_duration) {
  double fraction = elapsed_time / job_duration;
  return fraction > 1 ? 1 : fraction;
}

PACING pace_pass(double started_at, double now) {
  double d = now - started_at;
  // A clock step or a host sleep must not jump the job clock.
  if (d < 0 || d > kLongestCountedPass) d = 0;
  double rest = 1 - d;
  PACING pacing;
  if (rest > 0) {
    pacing.sleep = rest;
    pacing.increment = 1;
  } else {
    pacing.increment = d;
  }
  return pacing;
}
