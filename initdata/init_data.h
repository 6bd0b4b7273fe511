// The client's init_data.xml in memory: who the task runs for, which task
// it is, where things are, how to reach the client, and the host, proxy and
// preference records. Text fields always hold a NUL-terminated string,
// cut to the field when the file's value is longer.
#ifndef KELDRUN_INITDATA_INIT_DATA_H_
#define KELDRUN_INITDATA_INIT_DATA_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "initdata/global_prefs.h"
#include "initdata/host_info.h"
#include "initdata/proxy_info.h"

struct INIT_DATA {
  int32_t major_version = 0;  // the client's version
  int32_t minor_version = 0;
  int32_t release = 0;
  int32_t app_version = 0;  // the application version's number
  char app_name[256] = {0};
  char symstore[256] = {0};             // URL of the project's symbol store
  char acct_mgr_url[256] = {0};         // account manager, if any
  char* project_preferences = nullptr;  // owned (malloc), or none
  int32_t userid = 0;
  int32_t teamid = 0;
  int32_t hostid = 0;
  char user_name[256] = {0};      // entities decoded
  char team_name[256] = {0};      // entities decoded
  char project_dir[4096] = {0};   // the project's directory
  char orvik_dir[4096] = {0};     // the client's directory
  char wu_name[256] = {0};        // workunit name
  char result_name[256] = {0};    // result (task) name
  char authenticator[256] = {0};  // the account's key
  int32_t slot = 0;               // slot number
  int32_t client_pid = 0;         // 0 = not given
  double user_total_credit = 0;
  double user_expavg_credit = 0;
  double host_total_credit = 0;
  double host_expavg_credit = 0;
  double resource_share_fraction = 0;  // this project's share, 0-1
  HOST_INFO host_info;
  PROXY_INFO proxy_info;
  GLOBAL_PREFS global_prefs;            // element <global_preferences>
  double starting_elapsed_time = 0;     // seconds of earlier runs
  bool using_sandbox = false;           // the client runs tasks as another user
  bool vm_extensions_disabled = false;  // hardware virtualisation unusable
  double rsc_fpops_est = 0;             // estimated floating-point operations
  double rsc_fpops_bound = 0;           // their limit
  double rsc_memory_bound = 0;          // bytes
  double rsc_disk_bound = 0;            // bytes
  double computation_deadline = 0;      // seconds since the epoch
  double fraction_done_start = 0;       // this run's share of the progress
  double fraction_done_end = 0;         // the parser sets 1
  char gpu_type[64] = {0};
  int32_t gpu_device_num = -1;
  int32_t gpu_opencl_dev_index = -1;
  double gpu_usage = 0;                // GPUs used
  double ncpus = 0;                    // CPUs used
  bool vbox_window = false;            // show the VM's window
  std::vector<std::string> app_files;  // elements <app_file>
  double checkpoint_period = 0;        // seconds between checkpoints
  int32_t shm_key = 0;                 // -1 = use the mapped file instead
  double wu_cpu_time = 0;              // CPU seconds of earlier runs

  INIT_DATA() = default;
  INIT_DATA(const INIT_DATA& other);
  // A deep copy; copying a record onto itself does nothing.
  INIT_DATA& operator=(const INIT_DATA& other);
  ~INIT_DATA();

  // Every field to its cleared value, project_preferences freed, app_files
  // emptied, the nested records reset.
  void clear();
};

// Reads init_data.xml from `file` (open for reading; the caller closes it).
// With a root other than <app_init_data> the record is left as it was and
// -112 is returned; otherwise the record is cleared (fraction_done_end 1)
// and filled. 0; -112 when the input ends or a tag fails to read before
// </app_init_data> (the fields read so far stay) or project_preferences is
// never closed; -101 when collecting project_preferences runs out of
// memory; the error of the global preferences. Messages go to standard
// error.
int parse_init_data_file(FILE* file, INIT_DATA& data);

// Writes the record in the client's layout to `file` (open for writing; the
// caller closes it). Always 0.
int write_init_data_file(FILE* file, const INIT_DATA& data);

// The record as write_init_data_file prints it, without the volunteer's
// secrets: the account key and the proxy user names and passwords are
// left out. This is all of the init data the guest may see.
std::string init_data_for_guest(const INIT_DATA& data);

#endif  // KELDRUN_INITDATA_INIT_DATA_H_
