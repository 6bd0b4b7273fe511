// What the simulator shows: the record, the progress line, the summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tools/clientsim/progress.h"
#include "tools/clientsim/recorder.h"
#include "tools/clientsim/summary.h"

namespace {

// Reads the stream back from its beginning through the same handle, so it must be open for reading
// too, as tmpfile() makes it. Closing it is left to the caller.
std::string stream_text(FILE* f) {
  fflush(f);
  rewind(f);
  std::string text;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  return text;
}

TEST(CLIENTSIM_RECORDER_TEST, KeepsTheLastStatusValuesAndLogsOneLineEach) {
  RECORDER rec;
  rec.log = tmpfile();
  ASSERT_NE(rec.log, nullptr);
  record_message(&rec, 1.25, "status_out", true,
                 "<current_cpu_time>1.000000e+01</current_cpu_time>\n"
                 "<checkpoint_cpu_time>8.000000e+00</checkpoint_cpu_time>\n"
                 "<fraction_done>5.000000e-01</fraction_done>\n");
  // This report has only the CPU time, so the checkpoint of 8 and the fraction of 0.5 must survive
  // from the first one.
  record_message(&rec, 2, "status_out", true,
                 "<current_cpu_time>11</current_cpu_time>\n");
  // A sent message on another channel holds the same tag, and must change neither the fraction nor
  // the number of reports.
  record_message(&rec, 2.5, "control_in", false, "<fraction_done>0.9");
  EXPECT_DOUBLE_EQ(rec.cpu_time, 11);
  EXPECT_DOUBLE_EQ(rec.checkpoint_cpu, 8);
  EXPECT_DOUBLE_EQ(rec.fraction_done, 0.5);
  EXPECT_EQ(rec.status_reports, 2);
  EXPECT_EQ(messages_on(rec, "control_in").size(), 1u);
  std::string log = stream_text(rec.log);
  fclose(rec.log);
  // The time is padded to ten characters with three decimals, which puts five spaces before 2.500.
  EXPECT_EQ(log.substr(log.find("     2.500")),
            "     2.500 control_in out <fraction_done>0.9\n");
  EXPECT_NE(log.find("     1.250 status_out in <current_cpu_time>1.000000e+01"
                     "</current_cpu_time>\\n<checkpoint"),
            std::string::npos);
}

TEST(CLIENTSIM_RECORDER_TEST, NumberAfterNeedsTheTagAndANumber) {
  struct {
    const char* text;
    bool found;
    double value;
  } rows[] = {{"<a>2.5</a>", true, 2.5},
              {"<a> -1e3</a>", true, -1000},
              {"<a>x</a>", false, 0},
              {"<b>1</b>", false, 0},
              {"<a>inf</a>", false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Starts at 0 because the rows without a number expect the value to be left alone. "inf" is
    // such a row, though strtod would accept it.
    double v = 0;
    EXPECT_EQ(number_after(row.text, "<a>", &v), row.found);
    EXPECT_DOUBLE_EQ(v, row.value);
  }
}

TEST(CLIENTSIM_PROGRESS_TEST, TextShowsStateFractionCpuAndFlags) {
  PROGRESS_VIEW view;
  view.at = 12;
  view.state = "running";
  // Only the time and state are set, so the fraction and CPU time must show "-" for unknown.
  EXPECT_EQ(progress_text(view), "[  12.0 s] running  fraction -  cpu -");
  // Shown as a rounded percentage, 45.7%; the CPU time of 12.34 likewise becomes 12.3 s.
  view.fraction_done = 0.4567;
  view.cpu_time = 12.34;
  view.network_suspended = true;
  view.heartbeats = false;
  EXPECT_EQ(progress_text(view),
            "[  12.0 s] running  fraction 45.7%  cpu 12.3 s  net off"
            "  no heartbeats");
}

TEST(CLIENTSIM_PROGRESS_TEST, PlainLinesOnlyForChangesInPlaceRewritesOneLine) {
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place);
    PROGRESS_DISPLAY display;
    display.out = tmpfile();
    display.in_place = in_place;
    PROGRESS_VIEW view;
    view.state = "running";
    // Three views that differ only in time: in plain mode the first one prints and the others must
    // not, as the passing of time does not count as a change.
    for (double at : {0.0, 0.1, 0.2}) {
      view.at = at;
      show_progress(&display, view);
    }
    // The view keeps its last time of 0.2, which is why the second plain line starts with that.
    view.state = "suspended";
    show_progress(&display, view);
    end_progress(&display);
    std::string text = stream_text(display.out);
    fclose(display.out);
    if (in_place) {
      EXPECT_EQ(text.substr(0, 1), "\r");
      // The five characters are the "-", the three of the escape sequence that clears the rest of
      // the line, and the line break. Clearing removes what a longer earlier text left behind.
      EXPECT_EQ(text.substr(text.size() - 5), std::string("-\033[K\n"));
      // The only line break is the one at the very end, so all the updates shared a single line.
      EXPECT_EQ(text.find('\n'), text.size() - 1);
    } else {
      EXPECT_EQ(text,
                "[   0.0 s] running  fraction -  cpu -\n"
                "[   0.2 s] suspended  fraction -  cpu -\n");
    }
  }
}

TEST(CLIENTSIM_SUMMARY_TEST, ListsStatusMarkersValuesAndReceivedMessages) {
  RUN_RESULT result;
  result.started = true;
  result.wait_status = 3 << 8;  // exit status 3
  result.shm_key = 77;
  result.segment_removed = true;
  result.heartbeats_sent = 4;
  result.finish_called.present = true;
  result.finish_called.text = "3\nfailed\n\n";
  record_message(&result.recorder, 1.5, "status_out", true,
                 "<current_cpu_time>2</current_cpu_time>\n");
  record_message(&result.recorder, 2, "liveness_in", false, "<heartbeat/>");
  EXPECT_EQ(summary_text(result),
            "program: exit status 3\n"
            "orvik_finish_called: 3\\nfailed\\n\n"
            "orvik_temporary_exit: none\n"
            "cpu time: 2.000000\n"
            "fraction done: none\n"
            "status reports: 1\n"
            "messages sent: 1 (4 heartbeats)\n"
            "messages received: 1\n"
            "  [     1.500] status_out <current_cpu_time>2</current_cpu_time>"
            "\\n\n"
            "trickles taken: 0\n"
            "uploads asked: 0\n"
            "ended: the job failed with status 3: failed\n"
            "segment: key 77 removed\n");
  EXPECT_EQ(simulator_exit_status(result), 0);
  result.timed_out = true;
  EXPECT_EQ(simulator_exit_status(result), 3);
  result.stop_signal = 15;
  EXPECT_EQ(simulator_exit_status(result), 143);
}

// What reached the client: each trickle by its variety and size, each
// upload by its name and size, in the order they came.
TEST(CLIENTSIM_SUMMARY_TEST, ListsTricklesAndUploadsThatReachedTheClient) {
  RUN_RESULT result;
  result.started = true;
  record_message(&result.recorder, 3, "trickle_up.xml", true,
                 "<variety>results</variety>\n<step>3</step>");
  record_message(&result.recorder, 4, "trickle_up.xml", true, "plain");
  record_message(&result.recorder, 5, "trickle_up.xml", true, "(missing)");
  result.recorder.uploads = {{"out.dat", 2048, 0}, {"gone.dat", -1, 0}};
  std::string text = summary_text(result);
  EXPECT_NE(text.find("trickles taken: 3\n"
                      "  results: 14 bytes\n"
                      "  (no variety): 5 bytes\n"
                      "  (a notice without trickle_up.xml)\n"
                      "uploads asked: 2\n"
                      "  out.dat: 2048 bytes (answered 0)\n"
                      "  gone.dat: no such file (answered 0)\n"),
            std::string::npos)
      << text;
}

// How a run ended, in plain words.
TEST(CLIENTSIM_SUMMARY_TEST, EndingInPlainWords) {
  struct ROW {
    const char* what;
    int wait_status;
    const char* finish;     // orvik_finish_called, nullptr when none
    const char* temporary;  // orvik_temporary_exit, nullptr when none
    const char* words;
  } rows[] = {
      {"completed with a message", 0, "0\nAll done.\n\nnotice\n", nullptr,
       "the job completed: All done."},
      {"completed quietly", 0, "0\n", nullptr, "the job completed"},
      {"failed", 194 << 8, "194\n", nullptr, "the job failed with status 194"},
      {"to run again", 0, nullptr, "86400\n",
       "the task is to run again "
       "later, in 86400 seconds"},
      {"to run again with a reason", 0, nullptr, "600\nwaiting\n",
       "the task is to run again later, in 600 seconds: waiting"},
      {"killed", 9, nullptr, nullptr, "the program was killed by signal 9"},
      {"no marker", 197 << 8, nullptr, nullptr,
       "the program ended with exit status 197 and no end marker"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    RUN_RESULT result;
    result.started = true;
    result.wait_status = row.wait_status;
    result.finish_called.present = row.finish != nullptr;
    result.finish_called.text = row.finish ? row.finish : "";
    result.temporary_exit.present = row.temporary != nullptr;
    result.temporary_exit.text = row.temporary ? row.temporary : "";
    EXPECT_EQ(ending_text(result), row.words);
  }
  RUN_RESULT never;
  EXPECT_EQ(ending_text(never), "the program did not start");
}

}  // namespace
