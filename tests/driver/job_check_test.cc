// The job checker's decisions: what a release does with a command line,
// and the settings that read well but will not work as written.
#include "driver/job_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives the parsed release for a text that is expected to read. A text that does not read only
// marks the test as failed and r is returned all the same, so callers should pass three-part
// texts.
VBOX_RELEASE release_of(const char* text) {
  VBOX_RELEASE r;
  EXPECT_TRUE(read_release(text, r)) << text;
  return r;
}

TEST(JOB_CHECK_TEST, ReleaseTextsThatRead) {
  struct ROW {
    const char* text;
    bool good;
  };
  // A good text is exactly three unsigned numbers joined by dots. "7.0" lacks the third, "7.0.10a"
  // has something after it, and the minus sign spoils "7.-1.0".
  const ROW rows[] = {{"7.0.10", true},   {"4.3.30", true}, {"7.0", false},
                      {"7.0.10a", false}, {"", false},      {"Unknown", false},
                      {"7.-1.0", false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    VBOX_RELEASE r;
    EXPECT_EQ(read_release(row.text, r), row.good);
  }
  // The parts are stored in reading order, so index 2 is the last one. It is compared as a number,
  // which lets 7.0.10 rank above 7.0.6.
  EXPECT_EQ(release_of("6.1.40").number[2], 40);
}

TEST(JOB_CHECK_TEST, WhatEachReleaseDoesWithACommand) {
  struct ROW {
    const char* release;
    std::string command;
    bool answered;  // a refusal or a note
    bool refused;
  };
  // Ends in a space so that a row can append its port count option directly.
  const std::string sata =
      "VBoxManage -q storagectl \"vm\" --name \"Hard Disk Controller\" --add "
      "\"sata\" --controller \"IntelAHCI\" --hostiocache off ";
  // The rows stand on both sides of each limit. --portcount is refused at 4.2.16 and accepted at
  // 4.3.0, memory passes from 4 to 2097152, and 64 CPUs pass where 65 do not. Rows with answered
  // true and refused false are notes: the command draws a remark but is not refused, as with
  // --hwvirtex off at 6.1.0. When a limit moves, change the rows on both sides of it.
  const ROW rows[] = {
      {"4.3.30", sata + "--sataportcount 3", true, true},
      {"4.2.16", sata + "--sataportcount 3", false, false},
      {"4.2.16", sata + "--portcount 3", true, true},
      {"4.3.0", sata + "--portcount 3", false, false},
      {"6.1.0", "VBoxManage -q modifyvm \"vm\" --clipboard disabled ", true,
       true},
      {"6.1.2", "VBoxManage -q modifyvm \"vm\" --clipboard disabled ", true,
       true},
      {"6.1.4", "VBoxManage -q modifyvm \"vm\" --clipboard disabled ", false,
       false},
      {"4.3.1", "VBoxManage -q modifyvm \"vm\" --description \"d\" ", true,
       true},
      {"4.3.2", "VBoxManage -q modifyvm \"vm\" --description \"d\" ", false,
       false},
      {"6.0.24", "VBoxManage -q modifyvm \"vm\" --hwvirtex off ", false, false},
      {"6.1.0", "VBoxManage -q modifyvm \"vm\" --hwvirtex off ", true, false},
      {"7.0.6", "VBoxManage -q modifyvm \"vm\" --audio none ", true, false},
      {"7.0.4", "VBoxManage -q modifyvm \"vm\" --audio none ", false, false},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --memory 0 ", true, true},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --memory 3 ", true, true},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --memory 4 ", false, false},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --memory 2097152 ", false,
       false},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --memory 2097153 ", true, true},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --cpus 64 ", false, false},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --cpus 65 ", true, true},
      {"7.0.10", "VBoxManage -q modifyvm \"vm\" --cpus 0 ", true, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.release) + ": " + row.command);
    // Starts as the opposite of the expected value, so the check below passes only if
    // release_answer sets it, also when it has nothing to say and returns null.
    bool refused = !row.refused;
    const char* reason =
        release_answer(row.command, release_of(row.release), refused);
    EXPECT_EQ(reason != nullptr, row.answered);
    EXPECT_EQ(refused, row.refused);
  }
}

// Each row: one job and the one problem it must give, as a piece of text.
TEST(JOB_CHECK_TEST, SettingsWithoutEffectOrThatVirtualBoxRefuses) {
  struct ROW {
    const char* name;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*set)(VBOX_JOB&, JOB_FILE_NOTES&);
    // 0 stands for an option that was not given, in which case the job's own memory setting is the
    // one checked.
    double option_memory;  // --memory_size_mb
    bool error;
    const char* piece;
    // The line recorded in the notes for the setting, or 0 when the notes have none.
    int line;
  };
  // In the option row the job's own 64 MB would be fine, so the error can come only from the
  // option that replaces it. 2097153 is one above the limit and appears as 2.09715e+06 because it
  // is printed with six significant digits.
  const ROW rows[] = {
      {"no memory", [](VBOX_JOB& j, JOB_FILE_NOTES&) { j.memory_size_mb = 0; },
       0, true, "no <memory_size_mb>", 0},
      {"memory 3.9 truncates to 3",
       [](VBOX_JOB& j, JOB_FILE_NOTES& n) {
         // The value is cut to 3 before the range check and so falls below 4, while the message
         // still shows 3.9 as written.
         j.memory_size_mb = 3.9;
         n.lines["memory_size_mb"] = 4;
       },
       0, true, "<memory_size_mb> 3.9: VirtualBox takes 4 to 2097152 MB", 4},
      {"option replaces memory", [](VBOX_JOB&, JOB_FILE_NOTES&) {}, 2097153,
       true, "--memory_size_mb 2.09715e+06", 0},
      {"pf_host_port",
       [](VBOX_JOB&, JOB_FILE_NOTES& n) { n.lines["pf_host_port"] = 7; }, 0,
       false, "<pf_host_port> has no effect", 7},
      {"forward without network",
       [](VBOX_JOB&, JOB_FILE_NOTES& n) { n.lines["port_forward"] = 9; }, 0,
       false, "<port_forward> has no effect without <enable_network>", 9},
      {"cache disk without ISO",
       [](VBOX_JOB& j, JOB_FILE_NOTES&) { j.enable_cache_disk = true; }, 0,
       false, "<enable_cache_disk> has no effect", 0},
      {"guest file with a directory",
       [](VBOX_JOB& j, JOB_FILE_NOTES& n) {
         // With the shared directory on, the missing-folder problem cannot join in, and the bad
         // file name stays the only problem.
         j.enable_shared_directory = true;
         j.completion_trigger_file = "../done";
         n.lines["completion_trigger_file"] = 3;
       },
       0, true, "<completion_trigger_file> '../done' is not a plain file name",
       3},
      {"guest file without shared folder",
       [](VBOX_JOB& j, JOB_FILE_NOTES&) { j.trickle_trigger_files = {"t"}; }, 0,
       false,
       "<trickle_trigger_file> has no effect without <enable_shared_directory>",
       0},
      {"progress file beside a duration",
       [](VBOX_JOB& j, JOB_FILE_NOTES&) {
         // The shared directory is on for the same reason: only the clash with the duration may be
         // reported.
         j.enable_shared_directory = true;
         j.job_duration = 60;
         j.fraction_done_filename = "p";
       },
       0, false, "<fraction_done_filename> has no effect with <job_duration>",
       0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from a fresh job that gives no problem by itself, so whatever is reported
    // comes from the row's own change.
    VBOX_JOB job;
    job.os_name = "Linux26";
    job.memory_size_mb = 64;
    JOB_FILE_NOTES notes;
    row.set(job, notes);
    DRIVER_STATE state;
    state.requested_memory_mb = row.option_memory;
    std::vector<JOB_PROBLEM> problems = check_job_settings(job, notes, state);
    // Has to be an ASSERT, since the lines below index problems[0], which does not exist in an
    // empty list. A failure here also ends the test before the remaining rows.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].error, row.error);
    EXPECT_EQ(problems[0].line, row.line);
    EXPECT_NE(problems[0].text.find(row.piece), std::string::npos)
        << problems[0].text;
  }
  // A job that uses what it sets gives nothing.
  VBOX_JOB job;
  // The counterpart of the rows above: the same port_forward and completion file settings, now
  // with the network and shared directory they depend on.
  job.os_name = "Linux26";
  job.memory_size_mb = 256;
  job.enable_shared_directory = true;
  job.enable_network = true;
  job.completion_trigger_file = "completed";
  JOB_FILE_NOTES notes;
  notes.lines["port_forward"] = 5;
  EXPECT_TRUE(check_job_settings(job, notes, DRIVER_STATE()).empty());
}

}  // namespace
