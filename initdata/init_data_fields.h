// The elements of init_data.xml that are fields of INIT_DATA itself, for
// its reader and its writer (the nested records and app_file are theirs).
#ifndef KELDRUN_INITDATA_INIT_DATA_FIELDS_H_
#define KELDRUN_INITDATA_INIT_DATA_FIELDS_H_

#include "initdata/init_data.h"
#include "initdata/record_io.h"

// In the client's order (see record_io.h for the members of `f`).
// project_preferences is kept as raw lines: the writer prints it here, the
// reader takes it from the file itself before the fields are tried.
template <typename RECORD, typename FIELDS>
void init_data_fields(RECORD& d, FIELDS& f) {
  f.integer("major_version", d.major_version);
  f.integer("minor_version", d.minor_version);
  f.integer("release", d.release);
  f.integer("app_version", d.app_version);
  f.integer("userid", d.userid);
  f.integer("teamid", d.teamid);
  f.integer("hostid", d.hostid);
  f.text_if_set("app_name", d.app_name);
  f.text_if_set("symstore", d.symstore);
  f.text_if_set("acct_mgr_url", d.acct_mgr_url);
  f.project_preferences(d.project_preferences);
  f.entity_text_if_set("team_name", d.team_name);
  f.entity_text_if_set("user_name", d.user_name);
  f.text_if_set("project_dir", d.project_dir);
  f.text_if_set("orvik_dir", d.orvik_dir);
  f.text_if_set("authenticator", d.authenticator);
  f.text_if_set("wu_name", d.wu_name);
  f.text_if_set("result_name", d.result_name);
  f.integer("shm_key", d.shm_key);
  f.integer("slot", d.slot);
  f.integer("client_pid", d.client_pid);
  f.real("wu_cpu_time", d.wu_cpu_time);
  f.real("starting_elapsed_time", d.starting_elapsed_time);
  f.flag("using_sandbox", d.using_sandbox);
  f.flag("vm_extensions_disabled", d.vm_extensions_disabled);
  f.real("user_total_credit", d.user_total_credit);
  f.real("user_expavg_credit", d.user_expavg_credit);
  f.real("host_total_credit", d.host_total_credit);
  f.real("host_expavg_credit", d.host_expavg_credit);
  f.real("resource_share_fraction", d.resource_share_fraction);
  f.real("checkpoint_period", d.checkpoint_period);
  f.real("fraction_done_start", d.fraction_done_start);
  f.real("fraction_done_end", d.fraction_done_end);
  f.text("gpu_type", d.gpu_type);
  f.integer("gpu_device_num", d.gpu_device_num);
  f.integer("gpu_opencl_dev_index", d.gpu_opencl_dev_index);
  f.real("gpu_usage", d.gpu_usage);
  f.real("ncpus", d.ncpus);
  f.real("rsc_fpops_est", d.rsc_fpops_est);
  f.real("rsc_fpops_bound", d.rsc_fpops_bound);
  f.real("rsc_memory_bound", d.rsc_memory_bound);
  f.real("rsc_disk_bound", d.rsc_disk_bound);
  f.real("computation_deadline", d.computation_deadline);
  f.flag("vbox_window", d.vbox_window);
}

#endif  // KELDRUN_INITDATA_INIT_DATA_FIELDS_H_
