// keldrun --check-job: a job file read as a task would read it, reported
// for the project that writes it, with nothing started and no file of the
// slot written.
#ifndef KELDRUN_DRIVER_JOB_CHECK_H_
#define KELDRUN_DRIVER_JOB_CHECK_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "initdata/init_data.h"
#include "job/vbox_job.h"

// A VirtualBox release as three numbers.
struct VBOX_RELEASE {
  int32_t number[3] = {0, 0, 0};
};
// "7.0.10" and the like; false for anything else.
bool read_release(const std::string& text, VBOX_RELEASE& release);

// The host the VM creation listing is for, as the init data record a task
// of that host gets: a client of keldrun's own version, slot 0, one CPU,
// CPU features with hardware virtualisation, no project directory.
void assumed_host(INIT_DATA& init);

// The problems of settings that read well but will not work as written:
// sizes VirtualBox refuses, settings without effect, names keldrun will
// refuse. `state` holds the --memory_size_mb and --nthreads options, which
// replace the job's memory and the client's CPU count.
std::vector<JOB_PROBLEM> check_job_settings(const VBOX_JOB& job,
                                            const JOB_FILE_NOTES& notes,
                                            const DRIVER_STATE& state);

// What `release` does with one VBoxManage line: null when it takes it,
// else the reason; `refused` says whether the command fails (otherwise it
// is taken with no effect or a warning).
const char* release_answer(const std::string& command,
                           const VBOX_RELEASE& release, bool& refused);

// The whole check. `argv[1]` is "--check-job"; then an optional file name
// (default vbox_job.xml), "--vbox-version V" and the options of the task
// command line. Prints to `out`; 0 when clean, 1 with warnings only, 2 with
// errors (a file that cannot be read included).
int run_job_check(int argc, const char* const* argv, FILE* out);

#endif  // KELDRUN_DRIVER_JOB_CHECK_H_
