// Direct start of the VM front end without VBoxManage. Nothing in the
// program calls it; it stays in the controller's table.
#include "vm/vbox_base.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/error_numbers.h"
#include "util/log_line.h"
#include "vm/vbm_popen.h"

int VBOX_BASE::launch_vm_process() {
  std::string program = run_headless ? "VboxHeadless.exe" : "VirtualBox.exe";
  std::string last =
      run_headless ? "--vrde config" : "--no-startvm-errormsgbox";
  std::string option = "--startvm";
  std::string command =
      program + " " + option + " " + vm_instance_name + " " + last;
  // Built before the fork: the child only calls execv and _exit.
  char* argv[] = {&program[0], &option[0], &vm_instance_name[0], &last[0],
                  nullptr};

  int result = ERR_EXEC;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(errno);
  }
  if (pid < 0) {
    int error_number = errno;
    write_log_line("Status Report: Launching virtualbox/vboxheadless failed!.");
    write_log_line("        Error: %s (%d)", strerror(error_number),
                   error_number);
    result = ERR_FORK;
  } else {
    vm_process_id = pid;
    result = 0;
  }
  write_command_trace(command, "", result);
  return result;
}
