// VBoxManage's syntax errors carry no result code; each release's form of
// them is still a failure of the command.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/manual_clock.h"
#include "tests/vm/vboxmanage/sim_vm.h"
#include "vm/vbm_popen.h"

namespace {

using SYNTAX_ERROR_TEST = SIM_VM_TEST;

TEST_F(SYNTAX_ERROR_TEST, IsAFailureInEveryReleasesForm) {
  MANUAL_CLOCK clock;
  struct ROW {
    const char* version;
    const char* command;
  } rows[] = {
      // keldrun sends the description to every release; 4.2 knows no such
      // option.
      {"4.2.18", "modifyvm \"orvik_x\" --description \"d\" "},
      {"4.3.30", "modifyvm \"orvik_x\" --bogus 1 "},
      {"4.3.30", "showhdinfo "},
      {"5.0.24", "modifyvm \"orvik_x\" --bogus 1 "},
      {"7.2.4", "showhdinfo "},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.command);
    write_rules(std::string("set version ") + row.version + "\n");
    std::string command = row.command;
    std::string output;
    STDERR_CAPTURE capture;
    EXPECT_EQ(vbm_popen(command, output, "syntax", true, false, true),
              VBM_E_FAIL)
        << output;
    EXPECT_NE(capture.stop().find("Error in syntax for VM: -2147467259\n"),
              std::string::npos);
  }
}

}  // namespace
