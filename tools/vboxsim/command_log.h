// The command log "vboxsim-commands.log" in the home directory: one record
// per invocation with its arguments, exactly as received, and its answer.
//
//   call PID TIME: "-q" "modifyvm" "a \"quoted\" name"
//   status 0
//   | each line of the merged output
//   end
//
// Each argument stands in double quotes; a double quote, backslash or line
// feed inside it is written as \", \\ or \n.
#ifndef KELDRUN_TOOLS_VBOXSIM_COMMAND_LOG_H_
#define KELDRUN_TOOLS_VBOXSIM_COMMAND_LOG_H_

#include <string>
#include <vector>

namespace vboxsim {

std::string quote_arg(const std::string& arg);
std::string command_log_path(const std::string& home);
// Appends one record; `status` is "hang" for a call that never returns.
void append_command_log(const std::string& home,
                        const std::vector<std::string>& argv,
                        const std::string& status, const std::string& output);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_COMMAND_LOG_H_
