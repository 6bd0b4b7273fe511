/*
 * Collects the text of one invocation as ordered chunks and builds its error messages in the
 * wording of the simulated version. The refusal helpers fill a COM_ERROR and hand it to
 * print_com_error, which adds the result code, component and source line. Nothing here writes to a
 * real stream: the printing functions only append to OUTPUT, and the error printers also set its
 * exit status. OUTPUT::syntax_usage has to be filled before a syntax error is printed, because it
 * selects the form of the message.
 */
#include "tools/vboxsim/output.h"

#include <cstdlib>
#include <cstring>

#include "tools/vboxsim/text_util.h"

namespace vboxsim {

const RESULT_CODE kObjectNotFound = {"VBOX_E_OBJECT_NOT_FOUND", 0x80bb0001u};
const RESULT_CODE kInvalidVmState = {"VBOX_E_INVALID_VM_STATE", 0x80bb0002u};
const RESULT_CODE kFileError = {"VBOX_E_FILE_ERROR", 0x80bb0004u};
const RESULT_CODE kInvalidObjectState = {"VBOX_E_INVALID_OBJECT_STATE",
                                         0x80bb0007u};
const RESULT_CODE kObjectInUse = {"VBOX_E_OBJECT_IN_USE", 0x80bb000cu};
const RESULT_CODE kNsFailure = {"NS_ERROR_FAILURE", 0x80004005u};
const RESULT_CODE kInvalidArg = {"NS_ERROR_INVALID_ARG", 0x80070057u};
const RESULT_CODE kEInvalidArg = {"E_INVALIDARG", 0x80070057u};

// Both names carry 0x80070057, so only the printed name depends on the host. A host other than
// exactly "Windows" gets the NS_ name.
const RESULT_CODE& invalid_arg_code(const std::string& host_os) {
  return host_os == "Windows" ? kEInvalidArg : kInvalidArg;
}

namespace {

// Order matters where names share a number, since find_result_code takes the first match:
// 0x80004005 gives NS_ERROR_FAILURE rather than E_FAIL, and 0x80070057 gives E_INVALIDARG. Looking
// up by name reaches the later entries too.
const RESULT_CODE kAllCodes[] = {
    kObjectNotFound,
    kInvalidVmState,
    {"VBOX_E_VM_ERROR", 0x80bb0003u},
    kFileError,
    {"VBOX_E_IPRT_ERROR", 0x80bb0005u},
    kInvalidObjectState,
    kObjectInUse,
    kNsFailure,
    {"E_FAIL", 0x80004005u},
    {"CO_E_SERVER_EXEC_FAILURE", 0x80080005u},
    {"NS_ERROR_FACTORY_NOT_REGISTERED", 0x80040154u},
    {"RPC_S_SERVER_UNAVAILABLE", 0x800706bau},
    // A Linux host names 0x800706be this way; listed first so the number
    // alone gives the Linux name.
    {"NS_ERROR_CALL_FAILED", 0x800706beu},
    {"RPC_S_CALL_FAILED", 0x800706beu},
    {"E_ACCESSDENIED", 0x80070005u},
    {"E_INVALIDARG", 0x80070057u},
    kInvalidArg,
    {"NS_ERROR_UNEXPECTED", 0x8000ffffu},
    {"E_NOINTERFACE", 0x80004002u},
};

}  // namespace

// Both streams go into one list, which keeps their relative order for all().
void OUTPUT::out(const std::string& text) { chunks.push_back({1, text}); }
void OUTPUT::err(const std::string& text) { chunks.push_back({2, text}); }

std::string OUTPUT::all() const {
  std::string text;
  for (const auto& c : chunks) text += c.text;
  return text;
}

// Tries the exact, case-sensitive name first, then a hexadecimal number. On -1, `code` is left as
// it was.
int find_result_code(const std::string& text, RESULT_CODE* code) {
  for (const auto& c : kAllCodes) {
    if (text == c.name) {
      *code = c;
      return 0;
    }
  }
  if (starts_with(to_lower(text), "0x")) {
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str() + 2, &end, 16);
    // Rejects a bare "0x" and trailing characters, as in "0x80bb0001z".
    if (*end || end == text.c_str() + 2) return -1;
    // An unlisted number still succeeds: it keeps its value under the name NS_ERROR_FAILURE, so
    // "0x80bb0009" prints as NS_ERROR_FAILURE (0x80bb0009).
    for (const auto& c : kAllCodes) {
      if (c.code == v) {
        *code = c;
        return 0;
      }
    }
    *code = {"NS_ERROR_FAILURE", static_cast<uint32_t>(v)};
    return 0;
  }
  return -1;
}

// Prints one line per message, then the Details line, then the Context line if there is one. The
// whole report is a single chunk, so no other output can fall between its lines.
void print_com_error(const SIM_VERSION& v, const COM_ERROR& e, OUTPUT* out) {
  std::string text;
  for (const auto& m : e.messages) text += "VBoxManage: error: " + m + "\n";
  text +=
      fmt("VBoxManage: error: Details: code %s (0x%08x), component %s, "
          "interface %s",
          e.code.name, e.code.code, component_name(v, e.component).c_str(),
          e.interface.c_str());
  text += e.callee ? ", callee nsISupports\n" : "\n";
  if (!e.context.empty()) {
    // 4.0 and 4.1 printed the Context line without the prefix.
    if (version_at_least(v, 4, 2, 0)) text += "VBoxManage: error: ";
    // A line of 0 means "not given" and is looked up by version and file: VBoxManageDisk.cpp under
    // 5.x gives 179.
    text += fmt("Context: \"%s\" at line %d of file %s\n", e.context.c_str(),
                e.line ? e.line : context_line(v, e.file), e.file.c_str());
  }
  out->err(text);
  out->status = 1;
}

void print_error_line(const std::string& text, OUTPUT* out) {
  out->err("VBoxManage: error: " + text + "\n");
  out->status = 1;
}

// Leaves the exit status alone, so a command may print progress and still succeed or fail
// afterwards.
void print_progress(OUTPUT* out) {
  out->err("0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
}

void print_vm_not_found(const SIM_VERSION& v, const std::string& vm,
                        const std::string& file, OUTPUT* out) {
  COM_ERROR e;
  e.messages.push_back("Could not find a registered machine named '" + vm +
                       "'");
  e.code = kObjectNotFound;
  e.component = "VirtualBox";
  e.interface = "IVirtualBox";
  // showvminfo names its argument differently in the call it reports.
  e.context =
      file == "VBoxManageInfo.cpp"
          ? "FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())"
          : "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())";
  e.file = file;
  print_com_error(v, e, out);
}

void print_session_locked(const SIM_VERSION& v, const std::string& vm,
                          const std::string& context, const std::string& file,
                          OUTPUT* out) {
  COM_ERROR e;
  // The wording of the lock message depends on the version; the result code and interface do not.
  e.messages.push_back(lock_message(v, vm));
  e.code = kInvalidObjectState;
  e.component = "Machine";
  e.interface = "IMachine";
  e.context = context;
  e.file = file;
  print_com_error(v, e, out);
}

void print_not_running(const SIM_VERSION& v, const std::string& vm,
                       OUTPUT* out) {
  // The 5.x text has no full stop; later releases print one.
  print_error_line("Machine '" + vm + "' is not currently running" +
                       (version_at_least(v, 6, 0, 0) ? "." : ""),
                   out);
}

// `path` is printed as given; open_medium passes the absolute path, so the message shows that even
// when the user typed a relative one.
void print_medium_not_found(const SIM_VERSION& v, const std::string& path,
                            OUTPUT* out) {
  COM_ERROR e;
  e.messages.push_back("Could not find file for the medium '" + path +
                       "' (VERR_FILE_NOT_FOUND)");
  e.code = kFileError;
  e.component = "Medium";
  e.interface = "IMedium";
  e.context =
      "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, "
      "fForceNewUuidOnOpen, pMedium.asOutParam())";
  e.file = "VBoxManageDisk.cpp";
  print_com_error(v, e, out);
}

void print_syntax_error(const std::string& text, OUTPUT* out) {
  // The usage text, not a version number, selects the old form. An OUTPUT whose syntax_usage was
  // never set gets the newer form and status 2.
  if (!out->syntax_usage.empty()) {
    out->err(out->syntax_usage + "\nSyntax error: " + text + "\n");
    out->status = 1;
    return;
  }
  out->err("VBoxManage: error: " + text + "\n");
  out->status = 2;
}

std::string syntax_usage_text(const SIM_VERSION& v,
                              const std::string& command) {
  // The empty answer is also the signal that makes print_syntax_error use its newer form.
  if (version_at_least(v, 5, 0, 0)) return "";
  // One line stands for the real, much longer synopsis.
  return "Usage:\n\nVBoxManage " + (command.empty() ? "<command>" : command) +
         " <uuid|vmname> [options]\n";
}

// Finds the row by exact file name and the column by version; the five numbers in each row must
// stay in the column order given in ROW.
int context_line(const SIM_VERSION& v, const std::string& file) {
  struct ROW {
    const char* file;
    int lines[5];  // 4.x, 5.x, 6.0, 6.1, 7.x
  };
  static const ROW rows[] = {
      {"VBoxManageModifyVM.cpp", {471, 533, 527, 554, 640}},
      {"VBoxManageStorageController.cpp", {1030, 1045, 1045, 1046, 1107}},
      {"VBoxManageMisc.cpp", {1002, 1020, 935, 727, 881}},
      {"VBoxManageInfo.cpp", {2322, 2719, 2894, 2965, 3132}},
      {"VBoxManageDisk.cpp", {178, 179, 191, 1875, 2089}},
      {"VBoxManageSnapshot.cpp", {287, 437, 441, 513, 652}},
      {"VBoxManageControlVM.cpp", {100, 276, 329, 367, 369}},
      {"VBoxManageBandwidthControl.cpp", {232, 247, 249, 252, 290}},
      {"VBoxManageDebugVM.cpp", {1153, 1201, 1211, 1256, 1319}},
  };
  // The minor version counts only for major 6: 6.0 takes column 2 and 6.1 or later column 3.
  // Majors below 4 share the 4.x column, and those above 7 share the 7.x one.
  int col = v.major <= 4   ? 0
            : v.major == 5 ? 1
            : v.major >= 7 ? 4
            : v.minor == 0 ? 2
                           : 3;
  for (const auto& r : rows) {
    if (file == r.file) return r.lines[col];
  }
  // A file without a row still gets a number, so the Context line stays complete.
  return 100;
}

}  // namespace vboxsim
