// Whole runs: the simulator against the stand-in application.
#include <sys/stat.h>
#include <unistd.h>

#include "tools/clientsim/tests/run_fixture.h"

namespace {

using CLIENTSIM_RUN_TEST = CLIENTSIM_RUN_TEST;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(CLIENTSIM_RUN_TEST, HeartbeatsArriveAboutEverySecond) {
  // The stub ends the run at its own second 6, so at least the beats of seconds 0 to 5 must have
  // been sent.
  RUN_RESULT result = run(stub_options({"6:exit:0"}));
  std::vector<RECORDED_MESSAGE> sent =
      messages_on(result.recorder, "liveness_in");
  ASSERT_GE(sent.size(), 6u);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].text, "<heartbeat/>");
    // Beat i has to fall in [i, i + 0.5): beat 3, for example, between 3.0 and 3.5. A late beat
    // must therefore not push back the ones after it.
    EXPECT_GE(sent[i].at, double(i));
    EXPECT_LT(sent[i].at, double(i) + 0.5);
  }
  EXPECT_EQ(result.heartbeats_sent, int(sent.size()));
  // The first one waits for the stand-in to start; the others come a
  // second apart.
  std::vector<APP_LOG_LINE> got = app_log("liveness_in");
  // One beat may be lost when the stub ends before reading it. Adding 1 on the left avoids
  // subtracting from an unsigned size that could be 0.
  ASSERT_GE(got.size() + 1, sent.size());
  // Starts at 2 because each pass looks back one entry, and the gap between entries 0 and 1 still
  // depends on how long the stub took to start.
  for (size_t i = 2; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].text, "<heartbeat/>");
    EXPECT_GT(got[i].at - got[i - 1].at, 0.5);
    EXPECT_LT(got[i].at - got[i - 1].at, 1.5);
  }
}

TEST_F(CLIENTSIM_RUN_TEST, ScenarioStepsLandInControlInAtTheirSeconds) {
  // The script is empty, so it is the abort at 6 that ends the program; the exit status checked at
  // the end, 194, belongs to that abort.
  CLIENTSIM_OPTIONS opt = stub_options({});
  std::string error;
  ASSERT_EQ(parse_scenario("2 suspend; 3 resume; 4 reread_app_info;"
                           "5 network_available; 6 abort",
                           &opt.scenario, &error),
            0);
  RUN_RESULT result = run(opt);
  struct {
    double at;
    const char* text;
  } expected[] = {{2, "<suspend/>"},
                  {3, "<resume/>"},
                  {4, "<reread_app_info/>"},
                  {5, "<network_available/>"},
                  {6, "<abort/>"}};
  std::vector<APP_LOG_LINE> got = app_log("control_in");
  std::vector<RECORDED_MESSAGE> sent =
      messages_on(result.recorder, "control_in");
  // Both sizes must be exactly 5 before the loop, which uses one index for got, sent and the five
  // expected rows.
  ASSERT_EQ(got.size(), 5u);
  ASSERT_EQ(sent.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(got[i].text, expected[i].text);
    EXPECT_EQ(sent[i].text, expected[i].text);
    // Sent times are compared with the scenario directly, since both use the simulator's clock.
    // The stub's times are compared only as distances from its first message: resume is due 1
    // second after suspend, give or take 0.5.
    EXPECT_GE(sent[i].at, expected[i].at);
    EXPECT_LT(sent[i].at, expected[i].at + 0.5);
    // The stand-in's clock starts a little later than the simulator's.
    EXPECT_NEAR(got[i].at - got[0].at, expected[i].at - expected[0].at, 0.5);
  }
  EXPECT_TRUE(WIFEXITED(result.wait_status));
  EXPECT_EQ(WEXITSTATUS(result.wait_status), 194);
}

// The stand-in logs each file it writes before it next reads a mailbox, so
// the log's order shows whether a step waited for its file.
TEST_F(CLIENTSIM_RUN_TEST, WhenStepsFireAfterTheirFileInTextOrder) {
  // The files appear in the opposite order to the steps that wait for them: b at 1, a at 3. The
  // resume must still wait behind the suspend, although its own file has been there for two
  // seconds.
  CLIENTSIM_OPTIONS opt = stub_options({"1:touch:b", "3:touch:a"});
  std::string error;
  ASSERT_EQ(parse_scenario("when a suspend; when b resume;"
                           "0.5 network_available; 6 abort",
                           &opt.scenario, &error),
            0)
      << error;
  RUN_RESULT result = run(opt);
  // The whole log is needed here, not one kind of line, because the check is about how file writes
  // and messages interleave.
  std::vector<APP_LOG_LINE> log = app_log();
  std::vector<std::string> order;  // files written and messages taken
  for (const APP_LOG_LINE& line : log)
    if (line.what == "touch" || line.what == "control_in")
      order.push_back(line.what + " " + line.text);
  // network_available is due at 0.5 but is written after the two waiting steps, so it comes out
  // only once both have fired, a little after 3.
  EXPECT_EQ(
      order,
      (std::vector<std::string>{
          "touch b", "touch a", "control_in <suspend/>", "control_in <resume/>",
          "control_in <network_available/>", "control_in <abort/>"}));
  // The timed step after them still keeps its second.
  std::vector<RECORDED_MESSAGE> sent =
      messages_on(result.recorder, "control_in");
  // Four messages must exist before sent[3], the abort, is looked at.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_GE(sent[3].at, 6.0);
  EXPECT_TRUE(WIFEXITED(result.wait_status));
  EXPECT_EQ(WEXITSTATUS(result.wait_status), 194);
}

// Liveness texts by the simulator's clock; the stand-in must get them all.
TEST_F(CLIENTSIM_RUN_TEST, SuspendNetworkRidesOnEveryLivenessMessageWhileOn) {
  // No script here either: the quit at 8 ends the program, which then has to exit with status 0.
  CLIENTSIM_OPTIONS opt = stub_options({});
  std::string error;
  ASSERT_EQ(parse_scenario("2.5 suspend_network on\n5.5 suspend_network off\n"
                           "8 quit",
                           &opt.scenario, &error),
            0);
  RUN_RESULT result = run(opt);
  std::vector<RECORDED_MESSAGE> sent =
      messages_on(result.recorder, "liveness_in");
  int flagged = 0;
  for (const RECORDED_MESSAGE& m : sent) {
    SCOPED_TRACE(m.at);
    // The window is half open, matching the steps: a message at exactly 2.5 already carries the
    // flag, one at exactly 5.5 no longer does.
    bool on = m.at >= 2.5 && m.at < 5.5;
    EXPECT_EQ(m.text, on ? "<heartbeat/><suspend_network/>" : "<heartbeat/>");
    // Adds 1 for each message inside the window, as a bool converts to 0 or 1.
    flagged += on;
  }
  EXPECT_EQ(flagged, 4);  // at 2.5 at once, then 3, 4 and 5
  // All arrived, but perhaps the one posted as the stand-in was ending.
  std::vector<APP_LOG_LINE> got = app_log("liveness_in");
  ASSERT_GE(got.size() + 1, sent.size());
  // Comparing by index works because a message lost at the end shortens got without shifting the
  // entries before it.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].text, sent[i].text);
  EXPECT_EQ(WEXITSTATUS(result.wait_status), 0);
}

TEST_F(CLIENTSIM_RUN_TEST, StoppedHeartbeatsStopUntilStartedAgain) {
  // The heartbeats pause from 2.5 to 4.5 while the stub keeps running to its second 7, so the
  // silence cannot come from the program having ended.
  CLIENTSIM_OPTIONS opt = stub_options({"7:exit:0"});
  std::string error;
  ASSERT_EQ(parse_scenario("2.5 stop heartbeats; 4.5 start_heartbeats",
                           &opt.scenario, &error),
            0);
  RUN_RESULT result = run(opt);
  int before = 0, during = 0, after = 0;
  std::vector<RECORDED_MESSAGE> sent =
      messages_on(result.recorder, "liveness_in");
  // Sorts each beat by its recorded time: one at 2.0 counts as before, one at 3.0 would count as
  // during, one at 4.5 counts as after.
  for (const RECORDED_MESSAGE& beat : sent)
    (beat.at < 2.5 ? before : beat.at < 4.5 ? during : after)++;
  EXPECT_EQ(before, 3);  // at 0, 1 and 2
  EXPECT_EQ(during, 0);
  // Only a lower bound, since the number of beats after the restart depends on when the stub, with
  // its later clock, reaches its exit.
  EXPECT_GE(after, 2);  // at 4.5 at once, then 5 and 6
  EXPECT_GE(app_log("liveness_in").size() + 1, sent.size());
}

TEST_F(CLIENTSIM_RUN_TEST, ProgramMessagesAreTakenAndRecorded) {
  // Each message has a second of its own, so the recorded times can show that they were taken as
  // they came and not together at the end.
  RUN_RESULT result = run(stub_options(
      {"1:status:12.5:0.25", "2:display:<web_graphics_url>http://h:1/",
       "3:trickle:stats:<n>1</n>", "4:finish:0"}));
  const RECORDER& rec = result.recorder;
  std::vector<RECORDED_MESSAGE> status = messages_on(rec, "status_out");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_GE(status[0].at, 1.0);
  // The same fraction appears in two formats: 0.25 is 2.500000e-01 in the program's message and
  // 0.250000 in the summary.
  EXPECT_TRUE(contains(status[0].text, "<fraction_done>2.500000e-01"));
  EXPECT_DOUBLE_EQ(rec.cpu_time, 12.5);
  EXPECT_DOUBLE_EQ(rec.fraction_done, 0.25);
  std::vector<RECORDED_MESSAGE> display = messages_on(rec, "display_out");
  ASSERT_EQ(display.size(), 1u);
  EXPECT_EQ(display[0].text, "<web_graphics_url>http://h:1/");
  // Script seconds 1 and 2 put about one second between the two; half of that is left as slack.
  EXPECT_GT(display[0].at, status[0].at + 0.5);
  std::vector<RECORDED_MESSAGE> trickle = messages_on(rec, "trickle_up.xml");
  ASSERT_EQ(trickle.size(), 1u);
  EXPECT_EQ(trickle[0].text, "<variety>stats</variety>\n<n>1</n>");
  EXPECT_NE(access("slot/trickle_up.xml", F_OK), 0);  // taken, as the client
  // at(0) throws on an empty list, so a missing record fails the test where [0] would be undefined
  // behaviour.
  EXPECT_EQ(messages_on(rec, "trickle_out").at(0).text,
            "<have_new_trickle_up/>\n");
  EXPECT_TRUE(contains(summary, "cpu time: 12.500000\n"));
  EXPECT_TRUE(contains(summary, "fraction done: 0.250000\n"));
  EXPECT_TRUE(contains(summary, "] display_out <web_graphics_url>http://h:1/"));
}

TEST_F(CLIENTSIM_RUN_TEST, UploadRequestsAreAnsweredWithStatusFileAndNotice) {
  CLIENTSIM_OPTIONS opt = stub_options({"1:upload:result.zip", "4:exit:0"});
  opt.upload_status = -3;
  // The file itself, where a guest leaves it: in the shared folder.
  ASSERT_EQ(make_directories("slot/shared"), 0);
  write_file("slot/shared/result.zip", "12345");
  RUN_RESULT result = run(opt);
  ASSERT_EQ(result.recorder.uploads.size(), 1u);
  EXPECT_EQ(result.recorder.uploads[0].bytes, 5);
  EXPECT_TRUE(contains(summary,
                       "uploads asked: 1\n"
                       "  result.zip: 5 bytes (answered -3)\n"))
      << summary;
  EXPECT_EQ(read_file("slot/orvik_ufs_result.zip"), "<status>-3</status>\n");
  EXPECT_NE(access("slot/orvik_ufr_result.zip", F_OK), 0);
  std::vector<APP_LOG_LINE> notices = app_log("trickle_in");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "<upload_file_status/>");
  std::vector<APP_LOG_LINE> read = app_log("ufs");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, "result.zip <status>-3</status>");
  EXPECT_EQ(messages_on(result.recorder, "upload").at(0).text, "result.zip -3");
}

TEST_F(CLIENTSIM_RUN_TEST, SummaryShowsExitStatusAndMarkerFiles) {
  struct {
    const char* script;
    const char* status;
    const char* markers;
    const char* ended;
  } rows[] = {
      {"1:finish:3", "program: exit status 3\n",
       "orvik_finish_called: 3\norvik_temporary_exit: none\n",
       "ended: the job failed with status 3\n"},
      {"1:temporary_exit:600:waiting", "program: exit status 0\n",
       "orvik_finish_called: none\norvik_temporary_exit: 600\\nwaiting\n",
       "ended: the task is to run again later, in 600 seconds: waiting\n"},
      {"1:crash", "program: killed by signal 11\n",
       "orvik_finish_called: none\norvik_temporary_exit: none\n",
       "ended: the program was killed by signal 11\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    RUN_RESULT result = run(stub_options({row.script}));
    EXPECT_EQ(summary.find(row.status), 0u) << summary;
    EXPECT_TRUE(contains(summary, row.markers)) << summary;
    EXPECT_TRUE(contains(summary, row.ended)) << summary;
    EXPECT_TRUE(result.segment_removed);
    EXPECT_TRUE(contains(
        summary,
        "segment: key " + std::to_string(result.shm_key) + " removed\n"));
    EXPECT_FALSE(remove_leftover_segment(result.shm_key));
  }
}

TEST_F(CLIENTSIM_RUN_TEST, MmapFileStandsInForTheSegmentWithKeyMinusOne) {
  CLIENTSIM_OPTIONS opt = stub_options({"1:status:2:0.5", "3:exit:0"});
  // remove_leftover_segment ignores -1, so TearDown checks nothing for this run; the test itself
  // has to see that the mapped file is gone.
  opt.shm_key = -1;
  RUN_RESULT result = run(opt);
  EXPECT_EQ(result.shm_key, -1);
  EXPECT_TRUE(
      contains(read_file("slot/init_data.xml"), "<shm_key>-1</shm_key>"));
  EXPECT_DOUBLE_EQ(result.recorder.fraction_done, 0.5);
  EXPECT_GE(app_log("liveness_in").size(), 2u);
  EXPECT_NE(access("slot/orvik_mmap_file", F_OK), 0);
  // The flag covers the mapped file too: it must be true although no System V segment was used.
  EXPECT_TRUE(result.segment_removed);
}

TEST_F(CLIENTSIM_RUN_TEST, VanishEndsTheGivenClientPidAndStopsAnswering) {
  // A probe and a status stand on either side of the vanish at 4: 1 and 2 before it, 7 and 8 after
  // it. Both kinds of effect can then be compared within one run.
  CLIENTSIM_OPTIONS opt = stub_options(
      {"1:probe", "2:status:1:0.1", "7:probe", "8:status:2:0.2", "10:exit:0"});
  opt.give_client_pid = true;
  std::string error;
  ASSERT_EQ(parse_scenario("4 vanish", &opt.scenario, &error), 0);
  RUN_RESULT result = run(opt);
  std::vector<APP_LOG_LINE> probes = app_log("probe");
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].text, "alive");
  EXPECT_EQ(probes[1].text, "gone");
  // With a client pid given, no heartbeat may arrive at all, not even in the seconds before the
  // vanish.
  EXPECT_TRUE(app_log("liveness_in").empty());
  EXPECT_TRUE(contains(app_log("start").at(0).text, "client_pid="));
  // The check above would also match a pid of 0, so this one rules that out.
  EXPECT_FALSE(contains(app_log("start").at(0).text, "client_pid=0"));
  // The stub posts two status messages, but the one at 8 comes after the vanish and must not be
  // recorded.
  EXPECT_EQ(messages_on(result.recorder, "status_out").size(), 1u);
  EXPECT_TRUE(result.vanished);
  EXPECT_TRUE(contains(summary, "(client vanished)"));
}

TEST_F(CLIENTSIM_RUN_TEST, TimeoutStopsTheProgram) {
  CLIENTSIM_OPTIONS opt = stub_options({});
  // Neither script nor scenario ends the program, which leaves the timeout as the only way out;
  // the program must then die by a signal, not exit by itself.
  opt.timeout = 2;
  RUN_RESULT result = run(opt);
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(WIFSIGNALED(result.wait_status));
  EXPECT_TRUE(contains(summary, "(timed out)"));
  EXPECT_TRUE(result.segment_removed);
}

TEST_F(CLIENTSIM_RUN_TEST, RereadWithSettingsRewritesInitDataFirst) {
  CLIENTSIM_OPTIONS opt = stub_options({"4:exit:0"});
  std::string error;
  ASSERT_EQ(parse_scenario("2 reread_app_info cpu_usage_limit=50",
                           &opt.scenario, &error),
            0);
  run(opt);
  // Read after the run, so init_data.xml has to outlive the program; TearDown relies on that as
  // well to find the segment key.
  EXPECT_TRUE(contains(read_file("slot/init_data.xml"),
                       "<cpu_usage_limit>50.000000</cpu_usage_limit>"));
  ASSERT_EQ(app_log("control_in").size(), 1u);
  // The setting travels in init_data.xml only: the message is the same as for a reread without
  // settings.
  EXPECT_EQ(app_log("control_in")[0].text, "<reread_app_info/>");
}

TEST_F(CLIENTSIM_RUN_TEST, ProgramRunsInTheSlotWithItsFiles) {
  write_file("job.xml", "<vbox_job/>\n");
  CLIENTSIM_OPTIONS opt = stub_options({"1:exit:0"});
  // One source file enters the slot in three ways. The copy and the symbolic link read back as the
  // job itself, while the soft link is an ordinary file whose text names the source path.
  opt.files = {job_file_of("job.xml=vbox_job.xml", COPY_FILE),
               job_file_of("job.xml=linked.xml", SYMBOLIC_LINK),
               job_file_of("job.xml=soft.xml", SOFT_LINK_FILE)};
  run(opt);
  EXPECT_EQ(read_file("slot/vbox_job.xml"), "<vbox_job/>\n");
  EXPECT_EQ(read_file("slot/linked.xml"), "<vbox_job/>\n");
  EXPECT_EQ(read_file("slot/soft.xml"),
            "<soft_link>" + slot + "/job.xml</soft_link>\n");
  // The space after the path makes the match end there, so a directory whose name merely begins
  // with "slot" would not pass.
  EXPECT_TRUE(contains(app_log("start").at(0).text, "cwd=" + slot + "/slot "));
}

}  // namespace

// The progress line shows a request as requested until the reports confirm
// it: a suspend once two reports after the program took it show no CPU
// growth, a quit only when the program ends.
TEST_F(CLIENTSIM_RUN_TEST, ProgressShowsRequestsUntilTheProgramConfirmsThem) {
  // Reports with no growth from 3 on; several, so that a late take of the
  // suspend on a loaded machine still meets two of them before the quit.
  CLIENTSIM_OPTIONS opt =
      stub_options({"1:status:1:0.1", "3:status:2:0.2", "4:status:2:0.2",
                    "5:status:2:0.2", "6:status:2:0.2", "7:status:2:0.2",
                    "8:status:2:0.2", "11:status:2:0.2", "12:exit:0"});
  // stub_options turns progress off, so it has to be switched on again for the summary to hold
  // progress lines.
  opt.show_progress = true;
  std::string error;
  ASSERT_EQ(parse_scenario("2 suspend; 10 quit", &opt.scenario, &error), 0);
  run(opt);
  std::vector<std::string> states;  // each line's state, in order
  std::vector<double> at;
  size_t pos = 0;
  // Picks time and state out of each progress line: "[4.1 s] suspended  fraction" would give 4.1
  // and "suspended". The 4 skipped after close is the length of " s] ".
  while ((pos = summary.find("[", pos)) != std::string::npos) {
    size_t close = summary.find(" s] ", pos);
    size_t end = summary.find("  fraction", pos);
    if (close == std::string::npos || end == std::string::npos) break;
    at.push_back(atof(summary.c_str() + pos + 1));
    states.push_back(summary.substr(close + 4, end - close - 4));
    // Continuing from the end mark makes the next '[' found belong to a later line.
    pos = end;
  }
  SCOPED_TRACE(summary);
  // Gives the index of the first line with that state, or -1 when it never appears.
  auto first = [&](const std::string& state) {
    for (size_t i = 0; i < states.size(); ++i)
      if (states[i] == state) return static_cast<int>(i);
    return -1;
  };
  int asked = first("suspend requested");
  int held = first("suspended");
  int quit = first("quit requested");
  int ended = first("ended");
  // These have to be ASSERTs: a missing state is -1 and stops the test here, before held or quit
  // is used as an index.
  ASSERT_GE(asked, 0);
  ASSERT_GT(held, asked);
  EXPECT_GE(at[held], 4.0);  // the report at 3 still showed growth
  ASSERT_GT(quit, held);
  ASSERT_GT(ended, quit);
  // Once the quit is requested, the line must not fall back to "suspended", although the reports
  // still show no CPU growth.
  for (int i = quit; i < ended; ++i) EXPECT_EQ(states[i], "quit requested");
}
