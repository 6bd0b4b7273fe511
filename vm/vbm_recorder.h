// A stand-in for running VBoxManage, for the job checker: while one is set,
// vbm_popen hands it each command line instead of running and tracing it,
// so that nothing is started and no file is written. Main thread only.
#ifndef KELDRUN_VM_VBM_RECORDER_H_
#define KELDRUN_VM_VBM_RECORDER_H_

#include <functional>
#include <string>

// Takes the whole line ("VBoxManage -q ...") and whether the caller treats
// a failure as essential; fills the output and returns the result, as
// vbm_popen would.
using VBM_RECORDER = std::function<int(const std::string& command,
                                       bool essential, std::string& output)>;

// Sets the recorder; an empty one restores real runs.
void set_vbm_recorder(VBM_RECORDER recorder);

// True when a recorder is set and took `command`; `result` is its answer.
bool vbm_recorder_takes(const std::string& command, bool essential,
                        std::string& output, int& result);

#endif  // KELDRUN_VM_VBM_RECORDER_H_
