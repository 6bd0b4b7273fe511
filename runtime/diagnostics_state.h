// The diagnostics module's process-wide state, shared by its start and its
// log writers. Internal to runtime/diagnostics*.cc. Main thread only.
#ifndef KELDRUN_RUNTIME_DIAGNOSTICS_STATE_H_
#define KELDRUN_RUNTIME_DIAGNOSTICS_STATE_H_

#include <cstdio>

#include "runtime/diagnostics.h"

constexpr int kDiagPathSize = 4096;  // up to 4095 characters
constexpr int kDiagTextSize = 256;   // symbol store, proxy address

struct DIAGNOSTICS_STATE {
  bool started = false;
  int flags = 0;  // the flag word of the last start
  char stdout_path[kDiagPathSize] = {0};
  char stdout_old_path[kDiagPathSize] = {0};
  char stderr_path[kDiagPathSize] = {0};
  char stderr_old_path[kDiagPathSize] = {0};
  FILE* stderr_stream = nullptr;  // stderr once reopened; null if lost
  FILE* stdout_stream = nullptr;  // stdout once reopened; null if lost
  bool stderr_lost = false;       // a reopen failed and closed stderr
  bool stdout_lost = false;       // a reopen failed and closed stdout
  double stderr_bytes = 0;        // size at start plus trace lines
  double stdout_bytes = 0;
  double stderr_limit = kDefaultLogLimit;  // bytes before rotation
  double stdout_limit = kDefaultLogLimit;
  char orvik_dir[kDiagPathSize] = {0};      // <orvik_dir> of init_data.xml
  char symstore[kDiagTextSize] = {0};       // <symstore>
  bool use_proxy = false;                   // <use_http_proxy/>
  char proxy_address[kDiagTextSize] = {0};  // "%s:%d" server and port
};

DIAGNOSTICS_STATE& diagnostics_state();

#endif  // KELDRUN_RUNTIME_DIAGNOSTICS_STATE_H_
