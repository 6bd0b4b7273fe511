// What one invocation answers: text on standard output and standard error,
// in the order the real tool prints it, and the exit status.
#ifndef KELDRUN_TOOLS_VBOXSIM_OUTPUT_H_
#define KELDRUN_TOOLS_VBOXSIM_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vboxsim/version.h"

namespace vboxsim {

struct OUTPUT_CHUNK {
  int fd = 1;        // 1 standard output, 2 standard error
  std::string text;  // exactly as printed
};

struct OUTPUT {
  std::vector<OUTPUT_CHUNK> chunks;  // in printing order
  int status = 0;                    // exit status of the invocation
  // The usage text a syntax error starts with before 5.0; "" from 5.0.
  std::string syntax_usage;

  void out(const std::string& text);
  void err(const std::string& text);
  std::string all() const;  // both streams merged, as "2>&1" shows them
};

// Result codes as the real tool names them.
struct RESULT_CODE {
  const char* name;
  uint32_t code;
};
extern const RESULT_CODE kObjectNotFound;      // VBOX_E_OBJECT_NOT_FOUND
extern const RESULT_CODE kInvalidVmState;      // VBOX_E_INVALID_VM_STATE
extern const RESULT_CODE kFileError;           // VBOX_E_FILE_ERROR
extern const RESULT_CODE kInvalidObjectState;  // VBOX_E_INVALID_OBJECT_STATE
extern const RESULT_CODE kObjectInUse;         // VBOX_E_OBJECT_IN_USE
extern const RESULT_CODE kNsFailure;           // NS_ERROR_FAILURE
extern const RESULT_CODE kInvalidArg;          // NS_ERROR_INVALID_ARG
// The same value under the name the machine's and the NAT engine's range
// and duplicate checks print.
extern const RESULT_CODE kEInvalidArg;  // E_INVALIDARG
// The name a host prints for that value: NS_ERROR_INVALID_ARG on Linux
// (XPCOM), E_INVALIDARG on Windows.
const RESULT_CODE& invalid_arg_code(const std::string& host_os);
// Looks a code up by name or by "0x..." text; returns 0 or -1.
int find_result_code(const std::string& text, RESULT_CODE* code);

// One COM error as the real tool reports it.
struct COM_ERROR {
  std::vector<std::string> messages;  // the "error: <text>" lines
  RESULT_CODE code = {"NS_ERROR_FAILURE", 0x80004005u};
  std::string component;  // base name; "Wrap" is added by version
  std::string interface;  // e.g. "IMachine"
  bool callee = true;     // progress errors carry no callee
  std::string context;    // the C++ call, without quotes; "" for none
  int line = 0;           // line of the Context
  std::string file;       // source file of the Context
};
void print_com_error(const SIM_VERSION& v, const COM_ERROR& e, OUTPUT* out);
// "VBoxManage: error: <text>" alone.
void print_error_line(const std::string& text, OUTPUT* out);
// The progress line "0%...10%...100%" on standard error.
void print_progress(OUTPUT* out);

// The standard refusals.
void print_vm_not_found(const SIM_VERSION& v, const std::string& vm,
                        const std::string& file, OUTPUT* out);
void print_session_locked(const SIM_VERSION& v, const std::string& vm,
                          const std::string& context, const std::string& file,
                          OUTPUT* out);
void print_not_running(const SIM_VERSION& v, const std::string& vm,
                       OUTPUT* out);
void print_medium_not_found(const SIM_VERSION& v, const std::string& path,
                            OUTPUT* out);
// "Unknown option: X" as a syntax error, no result code: from 5.0 one
// "VBoxManage: error:" line and exit status 2; before 5.0 the usage text,
// "Syntax error: X" and exit status 1.
void print_syntax_error(const std::string& text, OUTPUT* out);
// The usage text of `command` that 4.x prints before a syntax error, for
// OUTPUT::syntax_usage; "" from 5.0.
std::string syntax_usage_text(const SIM_VERSION& v, const std::string& command);

// The line number of a Context in a source file for this version; the real
// numbers move with every release, these are representative.
int context_line(const SIM_VERSION& v, const std::string& file);

}  // namespace vboxsim

#endif  // KELDRUN_TOOLS_VBOXSIM_OUTPUT_H_
