/*
 * Turns the client's data, the job and the driver's state into a prepared host and a filled-in VM
 * controller. Steps that can stop the task return a NEXT_STEP: finish for a path error,
 * temporary_exit for a condition that may be gone at a later try. The choosers for the offset, the
 * names and the processors compute from their arguments alone, and their callers store the results
 * in driver.vm or driver.state. check_configuration reads the detected version from the
 * controller, so detection has to come first.
 */
#include "driver/startup_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/codes.h"
#include "runtime/error_message.h"
#include "runtime/runtime_start.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/md5.h"
#include "util/numbers.h"
#include "vm/vboxmanage/host_environment.h"

namespace {

constexpr double kMaxProcessors = 32;  // VirtualBox's limit per VM

// Creates `path` unless something is there already; a non-directory is
// reported and left alone.
void ensure_directory(const char* path, const char* not_directory,
                      const char* failure) {
  // With is_link a link counts as something present even when its target is missing, so no
  // directory is created over it.
  if (path_exists(path) || is_link(path)) {
    if (!is_directory(path)) write_log_line("%s", not_directory);
    return;
  }
  int r = make_directory(path);
  // `failure` is a format with one %s for the error text, while `not_directory` is printed as
  // plain text.
  if (r) write_log_line(failure, error_message(r));
}

// True when "shared/<name>" is to be copied: it is missing, or held
// something other than a regular file, which is removed first (the guest
// may have put a link to a host file there, dangling or not). An existing
// regular file is the earlier copy and stays.
bool make_room_for_copy(const std::string& name, const std::string& copy) {
  struct stat status;
  if (lstat(copy.c_str(), &status) != 0) return true;
  if (S_ISREG(status.st_mode)) return false;
  const char* reason = S_ISLNK(status.st_mode)   ? "it is a symbolic link"
                       : S_ISDIR(status.st_mode) ? "it is a directory"
                                                 : "it is not a regular file";
  // A directory is never removed, as it may hold the guest's files. It shares the warning below
  // with an entry whose unlink failed.
  if (!S_ISDIR(status.st_mode) && unlink(copy.c_str()) == 0) {
    write_log_line("WARNING: Removed '%s' from the shared directory: %s.",
                   name.c_str(), reason);
    return true;
  }
  write_log_line("WARNING: Can't replace '%s' in the shared directory: %s.",
                 name.c_str(), reason);
  // Logged here because the caller skips the name silently on false, which also stands for an
  // earlier copy that is kept.
  write_log_line("Failed to copy '%s' to the shared directory.", name.c_str());
  return false;
}

void prepare_directories(const VBOX_JOB& job, const INIT_DATA& init) {
  // Without the shared directory nothing is done at all: "scratch" is not created either.
  if (!job.enable_shared_directory) return;
  ensure_directory("shared", "ERROR: 'shared' exists but is not a directory.",
                   "ERROR: couldn't create shared directory: %s.");
  // Without a project directory (standalone) the path would be "/scratch",
  // at the root of the host.
  if (init.project_dir[0] != '\0') {
    std::string scratch = std::string(init.project_dir) + "/scratch";
    ensure_directory(scratch.c_str(),
                     "ERROR: 'scratch' exists but is not a directory.",
                     "ERROR: couldn't create scratch directory: %s.");
  }
  // Copies through a "shared" that is a link would land wherever it points.
  if (!is_directory("shared")) return;
  // A name that can't be copied is logged and the loop goes on, so one bad file does not hold back
  // the others.
  for (const std::string& name : job.copy_to_shared) {
    std::string copy = "shared/" + name;
    if (!make_room_for_copy(name, copy)) continue;
    if (copy_file_contents(name.c_str(), copy.c_str()) == 0) {
      write_log_line("Successfully copied '%s' to the shared directory.",
                     name.c_str());
    } else {
      write_log_line("Failed to copy '%s' to the shared directory.",
                     name.c_str());
    }
  }
}

}  // namespace

NEXT_STEP prepare_host(DRIVER& driver) {
  // A slot path that is too long or unreadable stays so: retrying the task
  // would fail the same way forever.
  int r = check_slot_paths(driver.vm, driver.init_data);
  if (r) return finish(r);
  if (driver.vm.prepare_host_environment() == 0) return go_on();
  write_log_line(
      "Could not detect VM Hypervisor. Rescheduling execution for a later "
      "date.");
  driver.vm.dump_hypervisor_diagnostics(true);
  return temporary_exit(kTemporaryExitDelay,
                        "Detection of VM Hypervisor failed.", false);
}

int checkpoint_offset_from(long drawn) {
  // The draw is scaled to 0..100000, cut to a whole number and reduced modulo 600. For example,
  // 1073741824 gives 50000 and then 200; the largest draw, 2147483647, gives 100000 and then 400.
  return static_cast<int>(drawn / 2147483647.0 * 100000) % 600;
}

void draw_checkpoint_offset(DRIVER& driver) {
  uint32_t now = static_cast<uint32_t>(static_cast<int64_t>(now_seconds()));
  struct stat image;
  if (stat("vm_image.vdi", &image) == 0) {
    // The unsigned product wraps modulo 2^32, which is harmless for a seed. Tasks started in the
    // same second can still draw different offsets when their images have different times.
    srand(static_cast<uint32_t>(image.st_mtime) * now);
  } else {
    srand(now);
  }
  int offset = checkpoint_offset_from(rand());
  driver.state.checkpoint_offset = offset;
  write_log_line("Feature: Checkpoint interval offset (%d seconds)", offset);
}

bool version_is_incompatible(const std::string& detected_version) {
  for (const char* bad : {"4.2.6", "4.2.18", "4.3.0"}) {
    // A substring match, so text around the number does not matter: "4.2.18r1" is caught, while
    // "4.2.16" and an empty version pass.
    if (detected_version.find(bad) != std::string::npos) return true;
  }
  return false;
}

NEXT_STEP check_configuration(DRIVER& driver) {
  VBOX_BASE& vm = driver.vm;
  const INIT_DATA& init = driver.init_data;
  if (driver.state.trickle_interval > 0) {
    write_log_line("Feature: Enabling trickle-ups (Interval: %f)",
                   driver.state.trickle_interval);
  }
  if (!vm.version_banner.empty()) {
    write_log_line("Detected: %s", vm.version_banner.c_str());
  }
  std::string app_info = std::string(init.project_dir) + "/app_info.xml";
  if (path_exists(app_info.c_str())) {
    write_log_line("Detected: Anonymous Platform Enabled");
  }
  if (init.using_sandbox) {
    write_log_line("Detected: Sandbox Configuration Enabled");
  }
  // Headless mode is only switched off here, never on; otherwise the controller keeps its value.
  if (init.vbox_window || runtime_is_standalone()) {
    write_log_line("Detected: Headless Mode Disabled");
    vm.run_headless = false;
  }
  // Just the client's request for a window conflicts with the sandbox; a standalone run, though
  // not headless either, passes this check.
  if (init.using_sandbox && init.vbox_window) {
    write_log_line("Invalid configuration detected.");
    write_log_line(
        "NOTE: ORVIK cannot be installed as a service and run VirtualBox in "
        "headfull mode at the same time.");
    return temporary_exit(kTemporaryExitDelay,
                          "Incompatible configuration detected.", false);
  }
  if (version_is_incompatible(vm.detected_version)) {
    write_log_line(
        "Incompatible version of VirtualBox detected. Please upgrade to a "
        "later version.");
    // The notice flag is true here, unlike in the other temporary exits of these checks, so the
    // client is given the message: the user has to upgrade, and waiting alone would not help.
    return temporary_exit(
        kTemporaryExitDelay,
        "Incompatible version of VirtualBox detected; please upgrade.", true);
  }
  std::string reason;
  // host_is_ready supplies the reason, which becomes the text of the temporary exit; the log gets
  // a general message instead.
  if (!vm.host_is_ready(reason)) {
    write_log_line(
        "Could not communicate with VM Hypervisor. Rescheduling execution for "
        "a later date.");
    return temporary_exit(kTemporaryExitDelay, reason.c_str(), false);
  }
  return go_on();
}

VM_NAMES choose_names(bool standalone, const std::string& result_name,
                      int32_t slot, int32_t image_number, const VBOX_JOB& job) {
  VM_NAMES names;
  char text[256];
  if (standalone) {
    names.base_name = "orvik_standalone";
    names.description = "standalone";
  } else {
    // The same result name gives the same base name at every start, so a restarted task arrives at
    // the name it used before. The length is fixed at 22 characters however long the result name
    // is; the full name goes into the description.
    names.base_name = "orvik_" + md5_of_string(result_name).substr(0, 16);
    names.description = result_name;
  }
  names.disk_file = "vm_image.vdi";
  // Image number 0 keeps the plain name, while 3 gives "vm_image_3.vdi". A standalone run ignores
  // the number.
  if (!standalone && image_number) {
    snprintf(text, sizeof(text), "%s_%d.%s", "vm_image", image_number, "vdi");
    names.disk_file = text;
  }
  if (job.enable_floppyio) {
    if (standalone) {
      snprintf(text, sizeof(text), "%s.%s", "vm_floppy", "img");
    } else {
      snprintf(text, sizeof(text), "%s_%d.%s", "vm_floppy", slot, "img");
    }
    names.floppy_file = text;
  }
  if (job.enable_cache_disk) names.cache_file = "vm_cache.vdi";
  if (job.enable_isocontextualization) names.iso_file = "vm_isocontext.iso";
  return names;
}

PROCESSOR_CHOICE choose_processors(double client_ncpus,
                                   double requested_threads) {
  PROCESSOR_CHOICE choice;
  // When neither value exceeds 1 the count stays at its default of 1. Otherwise a non-zero thread
  // request wins over the client's number, rounded up: 4 processors with no request give 4, 1 with
  // a request of 2.5 gives 3, and 4 with a request of 0.5 gives 1.
  if (client_ncpus > 1 || requested_threads > 1) {
    if (requested_threads > kMaxProcessors) {
      choice.capped = true;
      requested_threads = kMaxProcessors;
    }
    choice.count = to_int32(
        std::ceil(requested_threads ? requested_threads : client_ncpus));
  }
  return choice;
}

// Empty names are copied too, so a medium the job does not use leaves no older file name in the
// controller.
void apply_names(const VM_NAMES& names, VBOX_BASE& vm) {
  vm.vm_base_name = names.base_name;
  vm.vm_base_description = names.description;
  vm.disk_file = names.disk_file;
  vm.floppy_file = names.floppy_file;
  vm.cache_file = names.cache_file;
  vm.iso_file = names.iso_file;
}

void name_vm(DRIVER& driver) {
  const INIT_DATA& init = driver.init_data;
  // The controller is also passed as the job: choose_names reads its enable flags and returns a
  // separate set of names before apply_names writes to it.
  apply_names(choose_names(runtime_is_standalone(), init.result_name, init.slot,
                           driver.state.image_number, driver.vm),
              driver.vm);
}

void prepare_vm_settings(DRIVER& driver) {
  VBOX_BASE& vm = driver.vm;
  DRIVER_STATE& state = driver.state;
  const INIT_DATA& init = driver.init_data;
  prepare_directories(vm, init);
  name_vm(driver);
  vm.stop_after_registration = state.register_only;

  PROCESSOR_CHOICE cpus =
      choose_processors(init.ncpus, state.requested_threads);
  // choose_processors caps its own copy of the request, so the state is corrected here, after the
  // warning has printed the number that was asked for.
  if (cpus.capped) {
    write_log_line(
        "WARNING: Virtualbox only allows up to 32 processors to be allocated "
        "to a VM, resetting to 32.  (%f allocated)",
        state.requested_threads);
    state.requested_threads = kMaxProcessors;
  }
  vm.cpu_count_text = std::to_string(cpus.count);

  // Zero means no memory was requested, and the size already in the controller stays.
  if (state.requested_memory_mb) vm.memory_size_mb = state.requested_memory_mb;
}
