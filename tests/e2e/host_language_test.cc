// Whole jobs under a VirtualBox that prints its human-readable output in
// Russian: from 7.0 VBoxManage follows the language of VirtualBox's service,
// not keldrun's environment.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/job_run.h"
#include "util/files.h"

namespace {

// The name must match the file that the guest script in SetUp leaves in the shared directory.
constexpr char kCompletion[] =
    "<completion_trigger_file>completed</completion_trigger_file>\n";

class HOST_LANGUAGE_TEST : public JOB_RUN_TEST,
                           public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    JOB_RUN_TEST::SetUp();
    // The rename makes the completion file appear with its text complete. The guest then sleeps
    // on, so the run ends through that file and not because the guest stopped. Its 0 is the status
    // expect_completed() looks for.
    set_guest(
        "sleep 2\n"
        "printf '0\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
        "exec sleep 600\n");
  }
  // The release under test in Russian, with `extra` rules.
  void speak_russian(const std::string& extra = "") {
    // Rules are one per line, so `extra` has to bring its own line end.
    write_rules(std::string("set version ") + GetParam() +
                "\nhost language=ru\n" + extra);
    // Makes sure the listing really is in Russian; otherwise the tests could pass on English
    // output.
    ASSERT_NE(vboxmanage("list hostinfo").find("\nЧисло процессоров: "),
              std::string::npos);
  }
  // The run ended by the guest's completion file, with nothing left behind.
  void expect_completed(const RUN_RESULT& r) {
    EXPECT_EQ(exit_status(r), 0) << log;
    EXPECT_EQ(r.finish_called.text, "0\n");
    EXPECT_EQ(log_count("VM Completion File Detected."), 1) << log;
    EXPECT_TRUE(registry_is_empty()) << log;
  }
};

TEST_P(HOST_LANGUAGE_TEST, RussianVirtualBoxRunsAWholeJob) {
  const std::string iso = slot + "/VBoxGuestAdditions.iso";
  write_file(iso, "iso");
  speak_russian("set guest_additions \"" + iso + "\"\n");
  RUN_RESULT r = run_keldrun(job_with(kCompletion));
  expect_completed(r);
  // The job does not name the image, so its path in the command comes from what VirtualBox
  // reported.
  EXPECT_EQ(calls_with({"storageattach", iso}), 1) << log;
  EXPECT_EQ(log.find("Error in "), std::string::npos) << log;
}

TEST_P(HOST_LANGUAGE_TEST, RussianVirtualBoxBridgesTheDefaultInterface) {
  // Read before the switch to Russian, so the expected name does not depend on the translated
  // listing.
  const std::string listing = vboxmanage("list bridgedifs");
  if (listing.empty()) GTEST_SKIP() << "the host has no interface to bridge";
  std::string first = listing.substr(0, listing.find('\n'));
  // Keeps the value after the label: "Name:  eth0" has its colon at 4 and the next non-blank at 7,
  // so erasing 7 characters leaves "eth0".
  first.erase(0, first.find_first_not_of(' ', first.find(':') + 1));
  speak_russian();
  RUN_RESULT r = run_keldrun(
      job_with(std::string(kCompletion) + "<network_bridged_mode/>\n"));
  expect_completed(r);
  EXPECT_EQ(calls_with({"modifyvm", "--bridgeadapter1", first}), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(Versions, HOST_LANGUAGE_TEST,
                         ::testing::Values("7.0.10", "7.2.4"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "7.0.10" becomes "7_0_10".
                           std::string name = p.param;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
