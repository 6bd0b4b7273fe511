/*
 * Checks a job file without starting a VM and prints what is wrong with it. run_job_check has the
 * file parsed into a VBOX_VM and its notes, lets check_job_settings add the problems of the
 * values, and prints them sorted by line. With a release given, print_creation_commands then runs
 * build_vm under a recorder and puts each recorded command to release_answer. Both halves add to
 * one COUNTS, which decides the exit status. The settings are judged first because the listing
 * changes the same VM object: its names, CPU count and perhaps its memory size.
 */
#include "driver/job_check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/entry.h"
#include "driver/options.h"
#include "driver/startup_checks.h"
#include "floppy/floppy_channel.h"
#include "initdata/init_data.h"
#include "initdata/slot_links.h"
#include "job/job_elements.h"
#include "runtime/error_message.h"
#include "vm/vbm_recorder.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

// VirtualBox's own limits on a 64-bit host (MachineImpl.cpp).
constexpr long kMinMemoryMb = 4;
constexpr long kMaxMemoryMb = 2097152;
constexpr long kMinCpus = 1;
constexpr long kMaxCpus = 64;

// As a major number this leaves a range open at the top; as a third number it takes in a whole
// series, so {4, 2, 9999} holds 4.2.44 but not 4.3.0.
constexpr int32_t kAnyRelease = 9999;

// One command form and the releases that do not take it as meant.
struct RELEASE_RULE {
  // The blanks belong to the match: the one after " --clipboard " keeps a longer option such as
  // --clipboard-mode from matching.
  const char* word;  // matched anywhere in the line
  // Both `first` and `last` belong to the range.
  VBOX_RELEASE first;
  VBOX_RELEASE last;
  bool refused;  // false: taken, but with no effect or a warning
  const char* reason;
};

// The first rule that matches both word and release answers for the whole line, so the order
// matters when one command holds several of these words.
const RELEASE_RULE kReleaseRules[] = {
    {" --sataportcount",
     {{4, 3, 0}},
     {{kAnyRelease, 0, 0}},
     true,
     "Unknown option: --sataportcount (storagectl calls it --portcount "
     "from 4.3.0)"},
    {" --portcount",
     {{0, 0, 0}},
     {{4, 2, kAnyRelease}},
     true,
     "Unknown option: --portcount (before 4.3.0)"},
    {" --clipboard ",
     {{6, 1, 0}},
     {{6, 1, 2}},
     true,
     "Unknown option: --clipboard (6.1.0 to 6.1.2)"},
    {" --description ",
     {{0, 0, 0}},
     {{4, 3, 1}},
     true,
     "Unknown option: --description (before 4.3.2)"},
    {" --hwvirtex off",
     {{6, 1, 0}},
     {{kAnyRelease, 0, 0}},
     false,
     "no effect from 6.1.0: hardware virtualisation is always used"},
    {" --audio none",
     {{7, 0, 6}},
     {{kAnyRelease, 0, 0}},
     false,
     "deprecated from 7.0.6: prints a warning, audio still goes off"},
};

// Compares number by number, from the left, so 4.3.10 comes after 4.3.2, which a comparison of the
// texts would turn round.
int compare(const VBOX_RELEASE& a, const VBOX_RELEASE& b) {
  for (int i = 0; i < 3; i++) {
    if (a.number[i] != b.number[i]) return a.number[i] < b.number[i] ? -1 : 1;
  }
  return 0;
}

// The number after `option` in `command`, when there is one.
bool number_after(const std::string& command, const char* option, long& value) {
  size_t at = command.find(option);
  if (at == std::string::npos) return false;
  const char* text = command.c_str() + at + strlen(option);
  char* end = nullptr;
  // strtol stops at the first character that is no digit: "--memory 2048 --cpus 2" gives 2048.
  // Without digits `end` stays at `text`, and the caller must not use `value`.
  value = strtol(text, &end, 10);
  return end != text;
}

// 0 means that the element has no noted line. Callers use that both as a test for presence and as
// the line of a problem that belongs to no line.
int line_of(const JOB_FILE_NOTES& notes, const char* name) {
  auto it = notes.lines.find(name);
  return it == notes.lines.end() ? 0 : it->second;
}

// What VM creation gives the VM: the option replaces the job's size.
double vm_memory_mb(const VBOX_JOB& job, const DRIVER_STATE& state) {
  return state.requested_memory_mb ? state.requested_memory_mb
                                   : job.memory_size_mb;
}

// VM creation truncates the size; this is what VirtualBox would get.
bool memory_is_usable(double mb) {
  // The upper bound allows for the truncation: 2097152.5 becomes 2097152 and passes, while 3.9
  // becomes 3 and fails.
  return mb >= kMinMemoryMb && mb < kMaxMemoryMb + 1.0;
}

// Answers of the assumed host to the queries VM creation makes.
std::string canned_answer(const std::string& command) {
  // The answers need only the lines that creation looks for; every other command gets empty
  // output.
  if (command.find(" list bridgedifs") != std::string::npos) {
    return "Name:            eth0\n";
  }
  if (command.find(" list extpacks") != std::string::npos) {
    return "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n"
           "Usable:       true\nVRDE Module:  VBoxVRDP\n";
  }
  return "";
}

std::string replace_all(std::string text, const std::string& from,
                        const std::string& to) {
  // An empty `from` is found at every position, so the loop below would never end.
  if (from.empty()) return text;
  // Going on behind the inserted text keeps a `to` that contains `from` from being replaced again.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct RECORDED {
  std::string command;
  bool essential = false;
};

struct COUNTS {
  int errors = 0;
  int warnings = 0;
};

// The controller as a task on the assumed host would set it up, reading
// `init` as it reads the driver's init data at run time.
void set_up_controller(vboxmanage::VBOX_VM& vm, const INIT_DATA& init,
                       const std::string& version, const DRIVER_STATE& state) {
  // Only the address is kept, so `init` must outlive build_vm; print_creation_commands holds it on
  // its stack for that long.
  vm.init_data = &init;
  apply_names(
      choose_names(false, init.result_name, init.slot, state.image_number, vm),
      vm);
  vm.cpu_count_text = std::to_string(
      choose_processors(init.ncpus, state.requested_threads).count);
  if (state.requested_memory_mb) vm.memory_size_mb = state.requested_memory_mb;
  vm.detected_version = version;
}

// The text of the last "ERROR: " line of a log, or "".
std::string last_error_line(FILE* log) {
  std::string found;
  char line[1024];
  // The log was written through descriptor 2, which shares its file position, so reading has to
  // start over from the beginning.
  rewind(log);
  while (fgets(line, sizeof(line), log)) {
    const char* at = strstr(line, "ERROR: ");
    if (!at) continue;
    // Each later match replaces the earlier one, which leaves the last error. A line of more than
    // 1023 bytes arrives in pieces, and only the piece with the marker is kept.
    found = at + strlen("ERROR: ");
    while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) {
      found.pop_back();
    }
  }
  return found;
}

// Runs VM creation with every command recorded, in a private directory so
// that the floppy image it makes stays out of the slot; the slot's path is
// put back into the lines. Its log is kept only for the reason of a stop
// (`why`): the lines are the report.
int record_creation(vboxmanage::VBOX_VM& vm, std::vector<RECORDED>& recorded,
                    std::string& slot, std::string& why) {
  // Must come before the chdir below: this path is the way back and the text put into the recorded
  // lines.
  vm.read_slot_path(slot);
  const char* tmp = getenv("TMPDIR");
  std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/keldrun-check-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
  // null.
  std::vector<char> name(dir.begin(), dir.end());
  name.push_back('\0');
  if (!mkdtemp(name.data()) || chdir(name.data()) != 0) return -1;
  std::string private_dir;
  // Asked for again after the chdir instead of copied from `name`, so that it is spelled as
  // read_slot_path spells it when the lines are searched for it.
  vm.read_slot_path(private_dir);

  // The recorder holds a reference to `recorded` and has to be taken out again before that vector
  // goes away. Its 0 makes each command look successful, so creation carries on to its later
  // steps.
  set_vbm_recorder([&recorded](const std::string& command, bool essential,
                               std::string& output) {
    RECORDED one;
    one.command = command;
    one.essential = essential;
    recorded.push_back(one);
    output = canned_answer(command);
    return 0;
  });
  // Text still buffered belongs to the real stderr and must leave before descriptor 2 is
  // redirected.
  fflush(stderr);
  int saved_stderr = dup(2);
  FILE* log = tmpfile();
  // Without a temporary file the log of the creation simply goes to the real stderr, and `why`
  // stays empty.
  if (log) dup2(fileno(log), 2);
  const int result = vm.build_vm();
  // Flushed before the descriptor is put back, or the end of the creation's log would land on the
  // real stderr.
  fflush(stderr);
  if (saved_stderr >= 0) dup2(saved_stderr, 2);
  if (saved_stderr >= 0) close(saved_stderr);
  if (log) {
    // The reason has to be read before fclose, which deletes a tmpfile.
    if (result) why = last_error_line(log);
    fclose(log);
  }
  set_vbm_recorder(VBM_RECORDER());

  delete vm.floppy_channel;
  vm.floppy_channel = nullptr;
  // Done before leaving the private directory, where a relative name still finds the image, and
  // before rmdir, which removes only an empty directory.
  if (!vm.floppy_file.empty()) unlink(vm.floppy_file.c_str());
  if (chdir(slot.c_str()) != 0) return -1;
  rmdir(name.data());
  for (RECORDED& one : recorded) {
    one.command = replace_all(one.command, private_dir, slot);
  }
  return result;
}

void print_creation_commands(vboxmanage::VBOX_VM& vm,
                             const std::string& version,
                             const VBOX_RELEASE& release,
                             const DRIVER_STATE& state, FILE* out,
                             COUNTS& counts) {
  // Uses the same test as check_job_settings, so the size has already been reported and nothing is
  // counted a second time here.
  if (!memory_is_usable(vm_memory_mb(vm, state))) {
    fprintf(out,
            "\nVM creation on VirtualBox %s is not listed: without a usable "
            "memory size (above) it stops before its first command.\n",
            version.c_str());
    return;
  }
  INIT_DATA init;
  assumed_host(init);
  set_up_controller(vm, init, version, state);
  std::vector<RECORDED> recorded;
  std::string slot;
  std::string why;
  const int result = record_creation(vm, recorded, slot, why);
  fprintf(out,
          "\nVM creation on VirtualBox %s (assumed: task '%s' in slot %d of "
          "a %d.%d client, in %s with no project directory; a Linux host "
          "whose CPU has hardware virtualisation ('%s'); %s CPU):\n",
          version.c_str(), init.result_name, init.slot, init.major_version,
          init.minor_version, slot.c_str(), init.host_info.p_features,
          vm.cpu_count_text.c_str());
  // The lines recorded before a stop are printed too; the stop itself follows them as one more
  // error.
  for (const RECORDED& one : recorded) {
    fprintf(out, "%s\n", one.command.c_str());
    bool refused = false;
    const char* reason = release_answer(one.command, release, refused);
    if (!reason) continue;
    // A best-effort command may fail; a note on a command that is taken
    // is about VirtualBox, not about the job.
    if (refused && one.essential) counts.errors++;
    if (refused && !one.essential) counts.warnings++;
    fprintf(out, "    %s by %s: %s\n",
            refused ? (one.essential ? "error: refused"
                                     : "warning: refused (best effort)")
                    : "note: taken",
            version.c_str(), reason);
  }
  if (result) {
    counts.errors++;
    fprintf(out, "error: VM creation stops with %d (%s)%s%s\n", result,
            error_message(result), why.empty() ? "" : ": ", why.c_str());
  }
}

void add_problem(std::vector<JOB_PROBLEM>& list, int line, bool error,
                 const std::string& text) {
  JOB_PROBLEM problem;
  problem.line = line;
  problem.error = error;
  problem.text = text;
  list.push_back(problem);
}

// A file name the guest writes into "shared".
void check_shared_name(std::vector<JOB_PROBLEM>& list, const VBOX_JOB& job,
                       const JOB_FILE_NOTES& notes, const char* element,
                       const std::vector<std::string>& names) {
  if (names.empty()) return;
  // All names of one element are reported at the single line noted for it.
  const int line = line_of(notes, element);
  for (const std::string& name : names) {
    if (!is_plain_name(name)) {
      add_problem(list, line, true,
                  std::string("<") + element + "> '" + name +
                      "' is not a plain file name: keldrun will not read it");
    }
  }
  // Given once for the element, however many names it has.
  if (!job.enable_shared_directory) {
    add_problem(list, line, false,
                std::string("<") + element +
                    "> has no effect without <enable_shared_directory>");
  }
}

}  // namespace

void assumed_host(INIT_DATA& init) {
  init.clear();
  init.major_version = kVersionMajor;
  init.minor_version = kVersionMinor;
  init.release = kVersionRevision;
  init.slot = 0;
  init.ncpus = 1;
  snprintf(init.result_name, sizeof(init.result_name), "%s", "job_check");
  snprintf(init.host_info.p_features, sizeof(init.host_info.p_features), "%s",
           "fpu pae sse2 vmx");
}

bool read_release(const std::string& text, VBOX_RELEASE& release) {
  int consumed = 0;
  int n[3] = {0, 0, 0};
  // %n stores how many characters were read, and comparing that with the size refuses trailing
  // text such as "7.0.10_beta". The widths keep each number well within an int.
  if (sscanf(text.c_str(), "%4d.%4d.%6d%n", &n[0], &n[1], &n[2], &consumed) !=
          3 ||
      static_cast<size_t>(consumed) != text.size()) {
    return false;
  }
  for (int i = 0; i < 3; i++) {
    // %d also takes a sign, so "7.-1.0" gets as far as this test.
    if (n[i] < 0) return false;
    release.number[i] = n[i];
  }
  return true;
}

const char* release_answer(const std::string& command,
                           const VBOX_RELEASE& release, bool& refused) {
  // Set ahead for the two range checks, which return at once; a matching rule or the end of the
  // function overwrites it.
  refused = true;
  long value = 0;
  if (command.find(" modifyvm ") != std::string::npos) {
    if (number_after(command, " --memory ", value) &&
        (value < kMinMemoryMb || value > kMaxMemoryMb)) {
      return "Invalid RAM size (must be in range [4, 2097152] MB)";
    }
    if (number_after(command, " --cpus ", value) &&
        (value < kMinCpus || value > kMaxCpus)) {
      return "Invalid virtual CPU count (must be in range [1, 64])";
    }
  }
  for (const RELEASE_RULE& rule : kReleaseRules) {
    if (command.find(rule.word) == std::string::npos) continue;
    // For " --clipboard " release 6.1.2 still matches, while 6.1.4 is past `last` and goes on to
    // the next rule.
    if (compare(release, rule.first) < 0 || compare(release, rule.last) > 0) {
      continue;
    }
    refused = rule.refused;
    return rule.reason;
  }
  refused = false;
  return nullptr;
}

std::vector<JOB_PROBLEM> check_job_settings(const VBOX_JOB& job,
                                            const JOB_FILE_NOTES& notes,
                                            const DRIVER_STATE& state) {
  std::vector<JOB_PROBLEM> list;
  const double mb = vm_memory_mb(job, state);
  // A value the reading left out is named on its own line already.
  const bool named =
      !state.requested_memory_mb && notes.left_out.count("memory_size_mb") != 0;
  if (!memory_is_usable(mb) && !named) {
    const int line = line_of(notes, "memory_size_mb");
    char text[160];
    if (state.requested_memory_mb) {
      snprintf(text, sizeof(text),
               "--memory_size_mb %g: VirtualBox takes 4 to 2097152 MB", mb);
      add_problem(list, 0, true, text);
    } else if (!line) {
      add_problem(list, 0, true,
                  "no <memory_size_mb>: the VM would get --memory 0, and "
                  "VirtualBox takes 4 to 2097152 MB");
    } else {
      snprintf(text, sizeof(text),
               "<memory_size_mb> %g: VirtualBox takes 4 to 2097152 MB", mb);
      add_problem(list, line, true, text);
    }
  }
  // Tests whether the element was written, not its value: line_of gives 0, hence false, when it
  // was not.
  if (const int line = line_of(notes, "pf_host_port")) {
    add_problem(list, line, false,
                "<pf_host_port> has no effect: the start-up takes the port "
                "kept in vbox_checkpoint.xml (0 on a first run, when a free "
                "port is picked)");
  }
  if (const int line = line_of(notes, "enable_pemu")) {
    add_problem(list, line, false, "<enable_pemu> has no effect");
  }
  if (!job.enable_network) {
    for (const char* element : {"port_forward", "pf_guest_port"}) {
      if (const int line = line_of(notes, element)) {
        add_problem(list, line, false,
                    std::string("<") + element +
                        "> has no effect without <enable_network>");
      }
    }
  }
  if (job.enable_cache_disk && !job.enable_isocontextualization) {
    add_problem(list, line_of(notes, "enable_cache_disk"), false,
                "<enable_cache_disk> has no effect without "
                "<enable_isocontextualization>");
  }
  if (job.enable_scratch_directory && !job.enable_shared_directory) {
    add_problem(list, line_of(notes, "enable_scratch_directory"), false,
                "<enable_scratch_directory> without <enable_shared_directory>: "
                "no scratch directory is prepared");
  }
  if (job.job_duration != 0 && !job.fraction_done_filename.empty()) {
    add_problem(list, line_of(notes, "fraction_done_filename"), false,
                "<fraction_done_filename> has no effect with <job_duration>: "
                "progress is elapsed time / duration");
  }
  if (line_of(notes, "minimum_heartbeat_interval") &&
      job.heartbeat_filename.empty()) {
    add_problem(list, line_of(notes, "minimum_heartbeat_interval"), false,
                "<minimum_heartbeat_interval> has no effect without "
                "<heartbeat_filename>");
  }
  if (job.os_name.empty()) {
    add_problem(list, 0, false, "no <os_name>: the VM gets no guest OS type");
  }
  std::vector<std::string> uploads;
  for (const VBOX_UPLOAD_ITEM& item : job.intermediate_upload_files) {
    uploads.push_back(item.file);
  }
  // Single names are wrapped as lists of one so that one loop serves all elements. An unset name
  // is empty and is dropped there, or it would be reported as not plain.
  const std::pair<const char*, std::vector<std::string>> shared[] = {
      {"fraction_done_filename", {job.fraction_done_filename}},
      {"heartbeat_filename", {job.heartbeat_filename}},
      {"completion_trigger_file", {job.completion_trigger_file}},
      {"temporary_exit_trigger_file", {job.temporary_exit_trigger_file}},
      {"trickle_trigger_file", job.trickle_trigger_files},
      {"intermediate_upload_file", uploads},
      {"copy_to_shared", job.copy_to_shared},
  };
  for (const auto& element : shared) {
    std::vector<std::string> names;
    for (const std::string& name : element.second) {
      if (!name.empty()) names.push_back(name);
    }
    check_shared_name(list, job, notes, element.first, names);
  }
  return list;
}

int run_job_check(int argc, const char* const* argv, FILE* out) {
  std::string file = "vbox_job.xml";
  std::string version;
  bool file_given = false;
  for (int i = 2; i < argc; i++) {
    const std::string arg = argv[i];
    // An option that stands last without its value falls through to the "unexpected argument"
    // answer.
    if (arg == "--vbox-version" && i + 1 < argc) {
      version = argv[++i];
    } else if ((arg == "--trickle" || arg == "--nthreads" ||
                arg == "--memory_size_mb" || arg == "--vmimage") &&
               i + 1 < argc) {
      // Only steps over the value here; read_options takes it from the same argv further down.
      i++;
    } else if (arg == "--register_only") {
    } else if (!file_given && !arg.empty() && arg[0] != '-') {
      file = arg;
      file_given = true;
    } else {
      fprintf(out, "keldrun --check-job: unexpected argument '%s'\n",
              arg.c_str());
      return 2;
    }
  }
  VBOX_RELEASE release;
  if (!version.empty() && !read_release(version, release)) {
    fprintf(out,
            "keldrun --check-job: --vbox-version takes a release such as "
            "7.0.10, not '%s'\n",
            version.c_str());
    return 2;
  }
  DRIVER_STATE state;
  read_options(argc, argv, state);

  vboxmanage::VBOX_VM vm;
  JOB_FILE_NOTES notes;
  std::string why;
  std::string path;
  resolve_slot_file(file.c_str(), path);
  // `why` is used only when this fails; the problems noted up to then are printed either way.
  const bool read = vm.parse_path(path, &why, &notes) == 0;
  std::vector<JOB_PROBLEM> problems = notes.problems;
  if (read) {
    for (const JOB_PROBLEM& p : check_job_settings(vm, notes, state)) {
      problems.push_back(p);
    }
  }
  std::stable_sort(problems.begin(), problems.end(),
                   [](const JOB_PROBLEM& a, const JOB_PROBLEM& b) {
                     return a.line < b.line;
                   });
  // A task ends here; what was read up to this point is still worth
  // knowing, so the reason comes last.
  if (!read) add_problem(problems, 0, true, why);
  COUNTS counts;
  for (const JOB_PROBLEM& p : problems) {
    (p.error ? counts.errors : counts.warnings)++;
    if (p.line) {
      fprintf(out, "%s:%d: %s: %s\n", file.c_str(), p.line,
              p.error ? "error" : "warning", p.text.c_str());
    } else {
      fprintf(out, "%s: %s: %s\n", file.c_str(), p.error ? "error" : "warning",
              p.text.c_str());
    }
  }
  if (read && !version.empty()) {
    print_creation_commands(vm, version, release, state, out, counts);
  }
  // Printed last so that the totals include what the creation listing added.
  fprintf(out, "%s: %d error%s, %d warning%s\n", file.c_str(), counts.errors,
          counts.errors == 1 ? "" : "s", counts.warnings,
          counts.warnings == 1 ? "" : "s");
  if (counts.errors) return 2;
  return counts.warnings ? 1 : 0;
}
