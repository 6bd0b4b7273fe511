// What the guest leaves in "shared" across runs and passes: files the job
// copies in, and trickle files, as the real keldrun handles them under the
// client simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/job_run.h"
#include "tools/clientsim/recorder.h"
#include "util/files.h"

namespace {

constexpr char kCompletion[] =
    "<completion_trigger_file>completed</completion_trigger_file>\n";

class GUEST_FILES_TEST : public JOB_RUN_TEST {};

// The first run's guest swaps its copy for a dangling link to a host path
// outside the slot and asks for a restart; the second run's start must not
// write through the link.
TEST_F(GUEST_FILES_TEST, CopyIsNotWrittenThroughALinkTheGuestLeft) {
  ASSERT_EQ(mkdir("outside", 0755), 0);
  const std::string target = slot + "/outside/created";
  set_guest(
      "if [ ! -e $shared/.swapped ]; then\n"
      "  touch $shared/.swapped\n"
      "  rm -f $shared/payload.dat\n"
      "  ln -s '" +
      target +
      "' $shared/payload.dat\n"
      "  printf '60\\n0\\n' > $shared/.t && mv $shared/.t $shared/later\n"
      "else\n"
      "  printf '0\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
      "fi\n"
      "exec sleep 600\n");
  write_file("payload.dat", "project data");
  const std::string job = job_with(
      std::string(kCompletion) +
      "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n"
      "<copy_to_shared>payload.dat</copy_to_shared>\n");
  RUN_RESULT first = run_keldrun(job, {}, {"payload.dat"});
  ASSERT_TRUE(first.temporary_exit.present) << log;
  ASSERT_TRUE(is_link((task + "/shared/payload.dat").c_str()));

  RUN_RESULT second = run_keldrun(job, {}, {"payload.dat"});
  EXPECT_EQ(second.finish_called.text, "0\n") << log;
  EXPECT_FALSE(path_exists(target.c_str()));
  EXPECT_FALSE(is_link((task + "/shared/payload.dat").c_str()));
  EXPECT_EQ(read_file(task + "/shared/payload.dat"), "project data");
  EXPECT_EQ(log_count("WARNING: Removed 'payload.dat' from the shared "
                      "directory: it is a symbolic link."),
            1)
      << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

// Three trickle files at once: one trickle_up.xml at a time, each sent
// once the client has taken the one before.
TEST_F(GUEST_FILES_TEST, TrickleFilesAtOnceAllReachTheClientInOrder) {
  set_guest(
      "for n in 1 2 3; do\n"
      "  printf \"<n>$n</n>\" > $shared/.t$n\n"
      "done\n"
      "for n in 1 2 3; do mv $shared/.t$n $shared/t$n; done\n"
      "while [ -e $shared/t1 ] || [ -e $shared/t2 ] || [ -e $shared/t3 ]; do\n"
      "  sleep 1\n"
      "done\n"
      "printf '0\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
      "exec sleep 600\n");
  RUN_RESULT r = run_keldrun(
      job_with(std::string(kCompletion) +
               "<trickle_trigger_file>t1</trickle_trigger_file>\n"
               "<trickle_trigger_file>t2</trickle_trigger_file>\n"
               "<trickle_trigger_file>t3</trickle_trigger_file>\n"));
  EXPECT_EQ(r.finish_called.text, "0\n") << log;
  std::vector<std::string> texts;
  for (const RECORDED_MESSAGE& m : messages_on(r.recorder, "trickle_up.xml")) {
    texts.push_back(m.text);
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"<variety>t1</variety>\n<n>1</n>",
                                      "<variety>t2</variety>\n<n>2</n>",
                                      "<variety>t3</variety>\n<n>3</n>"}))
      << log;
  EXPECT_TRUE(registry_is_empty()) << log;
}

// Files the guest writes at once before an end it decides still go: both
// trickles, one after the other, and the upload.
TEST_F(GUEST_FILES_TEST, FilesWrittenJustBeforeTheEndStillGo) {
  const struct {
    const char* name;
    const char* end;  // the guest's last lines
    const char* job;  // the end's job element
    const char* finish;
    const char* temporary;
  } rows[] = {
      {"completion file",
       "printf '0\\n' > $shared/.c && mv $shared/.c $shared/completed\n"
       "exec sleep 600\n",
       kCompletion, "0\n", nullptr},
      {"temporary exit file",
       "printf '60\\n' > $shared/.l && mv $shared/.l $shared/later\n"
       "exec sleep 600\n",
       "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n",
       nullptr, "60\n"},
      {"the VM powers itself off", "exit 0\n", "", "0\n", nullptr},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    slot_name = "slot" + std::to_string(++n);
    task = slot + "/" + slot_name;
    set_guest(
        "sleep 1\n"
        "printf '<a/>' > $shared/.t1 && mv $shared/.t1 $shared/t1\n"
        "printf '<b/>' > $shared/.t2 && mv $shared/.t2 $shared/t2\n"
        "printf 'data' > $shared/.u && mv $shared/.u $shared/up.txt\n" +
        std::string(row.end));
    RUN_RESULT r = run_keldrun(
        job_with(std::string(row.job) +
                 "<trickle_trigger_file>t1</trickle_trigger_file>\n"
                 "<trickle_trigger_file>t2</trickle_trigger_file>\n"
                 "<intermediate_upload_file>up.txt</intermediate_upload_file>"
                 "\n"));
    EXPECT_EQ(r.finish_called.present, row.finish != nullptr) << log;
    if (row.finish) {
      EXPECT_EQ(r.finish_called.text, row.finish) << log;
    } else {
      EXPECT_EQ(r.temporary_exit.text, row.temporary) << log;
    }
    std::vector<std::string> trickles;
    for (const RECORDED_MESSAGE& m :
         messages_on(r.recorder, "trickle_up.xml")) {
      trickles.push_back(m.text);
    }
    EXPECT_EQ(trickles,
              (std::vector<std::string>{"<variety>t1</variety>\n<a/>",
                                        "<variety>t2</variety>\n<b/>"}))
        << log;
    std::vector<std::string> uploads;
    for (const RECORDED_MESSAGE& m : messages_on(r.recorder, "upload")) {
      uploads.push_back(m.text);
    }
    EXPECT_EQ(uploads, std::vector<std::string>{"up.txt 0"}) << log;
    EXPECT_FALSE(path_exists((task + "/shared/t1").c_str()));
    EXPECT_FALSE(path_exists((task + "/shared/t2").c_str()));
    EXPECT_EQ(log.find("was not sent before the end"), std::string::npos)
        << log;
    if (row.temporary) vboxmanage("unregistervm \"" + vm_name + "\" --delete");
  }
}

}  // namespace
