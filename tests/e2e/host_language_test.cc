// A whole job under a VirtualBox that prints its human-readable output in
// Russian: from 7.0 VBoxManage follows the language of VirtualBox's service,
// not keldrun's environment.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/job_run.h"
#include "util/files.h"

namespace {

class HOST_LANGUAGE_TEST : public JOB_RUN_TEST,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(HOST_LANGUAGE_TEST, RussianVirtualBoxRunsAWholeJob) {
  const std::string iso = slot + "/VBoxGuestAdditions.iso";
  write_file(iso, "iso");
  write_rules(std::string("set version ") + GetParam() +
              "\nhost language=ru\nset guest_additions \"" + iso + "\"\n");
  ASSERT_NE(vboxmanage("list hostinfo").find("\nЧисло процессоров: "),
            std::string::npos);
  set_guest(
      "sleep 2\n"
      "printf '0\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
      "exec sleep 600\n");
  RUN_RESULT r = run_keldrun(job_with(
      "<completion_trigger_file>completed</completion_trigger_file>\n"));
  EXPECT_EQ(exit_status(r), 0) << log;
  EXPECT_EQ(r.finish_called.text, "0\n");
  EXPECT_EQ(log_count("VM Completion File Detected."), 1) << log;
  EXPECT_EQ(calls_with({"storageattach", iso}), 1) << log;
  EXPECT_EQ(log.find("Error in "), std::string::npos) << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(Versions, HOST_LANGUAGE_TEST,
                         ::testing::Values("7.0.10", "7.2.4"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
