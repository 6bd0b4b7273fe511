// The checks and choices before any VM is touched: host preparation, the
// checkpoint offset, the configuration checks, the shared directories, the
// VM and media names, the processor count and the memory size. Main thread.
#ifndef KELDRUN_DRIVER_STARTUP_CHECKS_H_
#define KELDRUN_DRIVER_STARTUP_CHECKS_H_

#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "driver/next_step.h"

// The slot paths' check, whose failure ends the task with its error
// number; then prepare_host_environment, whose failure gives the
// diagnostics and a temporary exit.
NEXT_STEP prepare_host(DRIVER& driver);

// Seconds 0..599 from one draw of rand() (0..RAND_MAX).
int checkpoint_offset_from(long drawn);
// Seeds rand() from the disk image's modification time and the time, draws
// the offset, stores and logs it.
void draw_checkpoint_offset(DRIVER& driver);

// True for the VirtualBox releases the program cannot work with.
bool version_is_incompatible(const std::string& detected_version);
// The detected features and the four configuration checks, in order; the
// first that fails gives its temporary exit.
NEXT_STEP check_configuration(DRIVER& driver);

// The VM's names and its media file names.
struct VM_NAMES {
  std::string base_name;
  std::string description;
  std::string disk_file;
  std::string floppy_file;  // "" without a floppy channel
  std::string cache_file;   // "" without a cache disk
  std::string iso_file;     // "" without contextualisation
};
VM_NAMES choose_names(bool standalone, const std::string& result_name,
                      int32_t slot, int32_t image_number, const VBOX_JOB& job);
// Stores the names in the controller's fields.
void apply_names(const VM_NAMES& names, VBOX_BASE& vm);
// The names for this run (client, slot, image number, job) into the
// controller.
void name_vm(DRIVER& driver);

struct PROCESSOR_CHOICE {
  int count = 1;
  bool capped = false;  // more than 32 threads were asked for
};
PROCESSOR_CHOICE choose_processors(double client_ncpus,
                                   double requested_threads);

// Phase E: directories (problems are logged, never fatal), names,
// processors, memory.
void prepare_vm_settings(DRIVER& driver);

#endif  // KELDRUN_DRIVER_STARTUP_CHECKS_H_
