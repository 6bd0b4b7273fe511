/*
 * Answers a request for the help text or the version and tells the caller, through the result,
 * whether it did. Only the first argument is looked at, and nothing is stored. The option list is
 * written out by hand, so a change to the options must be repeated in the text.
 */
#include "driver/usage.h"

#include <cstdio>
#include <cstring>

#include "driver/entry.h"

namespace {

// The pieces join into one string, so each line needs its own \n. It is printed with fputs, which
// adds no newline and gives % no meaning.
constexpr char kUsage[] =
    "Usage: keldrun [--trickle SECONDS] [--nthreads N] [--memory_size_mb MB]\n"
    "               [--vmimage N] [--register_only]\n"
    "       keldrun --check-job [FILE] [--vbox-version V]\n"
    "       keldrun --help | --version\n"
    "\n"
    "Runs one job of the ORVIK volunteer-computing client inside a\n"
    "VirtualBox virtual machine through VBoxManage. The client starts it in\n"
    "the task's slot directory, which holds vbox_job.xml and init_data.xml;\n"
    "it is not meant to be started by hand.\n"
    "\n"
    "  --trickle SECONDS     a trickle message every SECONDS of job time\n"
    "  --nthreads N          processors for the VM, in place of the client's\n"
    "  --memory_size_mb MB   the VM's memory, in place of the job's\n"
    "  --vmimage N           use the disk image numbered N\n"
    "  --register_only       stop once the VM is registered\n"
    "  --check-job [FILE]    check a job file (default vbox_job.xml) and\n"
    "                        exit 0 (clean), 1 (warnings) or 2 (errors);\n"
    "                        with --vbox-version V, also print the\n"
    "                        VBoxManage commands that create its VM on V\n"
    "  --help                print this text (first argument only)\n"
    "  --version             print the version (first argument only)\n"
    "\n"
    "Other arguments are ignored.\n";

}  // namespace

bool print_usage_request(int argc, const char* const* argv) {
  // Without arguments argv[1] may be null, which strcmp must not be given.
  if (argc < 2) return false;
  if (strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    return true;
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("keldrun (%d.%d.%d)\n", kVersionMajor, kVersionMinor,
           kVersionRevision);
    return true;
  }
  return false;
}
