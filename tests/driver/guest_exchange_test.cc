// The guest's files in "shared": trigger and progress files, trickles,
// uploads and timed trickles, and files the guest made hostile (links out
// of "shared", FIFOs, huge files).
#include "driver/guest_exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/pass.h"
#include "driver/shared_files.h"
#include "runtime/runtime_state.h"
#include "runtime/runtime_status.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "tests/driver/pass_fixture.h"
#include "util/clock.h"
#include "util/files.h"

namespace {

// Adds nothing of its own: the simulated vm, the driver, the clock and pass() come from the base
// fixture.
class GUEST_EXCHANGE_TEST : public PASS_TEST {};

// Creates "shared/<name>" as a sparse file of `bytes`.
void make_sparse(const std::string& name, off_t bytes) {
  // One byte creates the file and truncate() stretches it with a hole, so even 100 MB takes next
  // to no disk space. A failed ASSERT here leaves only this helper; the calling test runs on.
  write_file("shared/" + name, "x");
  ASSERT_EQ(truncate(("shared/" + name).c_str(), bytes), 0);
}

TEST_F(GUEST_EXCHANGE_TEST, TriggerFiles) {
  // The first line of a trigger file is the number, the second the notice flag, and all that
  // follows is the message, newlines included. Text after the digits is ignored ("42xyz" gives
  // 42), a text without digits gives 0, and a number too large for int32_t stops at INT32_MAX.
  struct ROW {
    const char* text;  // null: no file
    int32_t number;
    bool notice;
    const char* message;
  } rows[] = {
      {"0\n1\nshort text\n", 0, true, "short text\n"},
      {"3600\n", 3600, false, ""},
      {"3600", 3600, false, ""},
      {nullptr, 0, false, ""},
      {"done\n", 0, false, ""},
      {"  42xyz\n0\n", 42, false, ""},
      {"7\n0\nline one\nline two\n", 7, false, "line one\nline two\n"},
      {"99999999999\n", INT32_MAX, false, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(none)");
    // Each row starts without the file of the row before, which the null row depends on.
    remove("shared/trigger");
    if (row.text) write_file("shared/trigger", row.text);
    // These start values match no row's number or message, so they show that both are overwritten
    // even when there is no file. The notice has to start as false, because a read only ever sets
    // it.
    int32_t number = -1;
    bool notice = false;
    std::string message = "old";
    read_trigger_file("trigger", number, notice, message);
    EXPECT_EQ(number, row.number);
    EXPECT_EQ(notice, row.notice);
    EXPECT_EQ(message, row.message);
  }
}

TEST_F(GUEST_EXCHANGE_TEST, TriggerNoticeIsNeverClearedByARead) {
  // The second line says 0, yet a notice that was already true must stay true.
  write_file("shared/trigger", "5\n0\n");
  int32_t number = 0;
  bool notice = true;
  std::string message;
  read_trigger_file("trigger", number, notice, message);
  EXPECT_TRUE(notice);
}

TEST_F(GUEST_EXCHANGE_TEST, LongTriggerFileIsReadOnlyInPart) {
  // The two short lines take 4 bytes and the message a further 1048576, far beyond the read limit.
  write_file("shared/trigger", "1\n0\n" + std::string(1 << 20, 'm'));
  int32_t number = 0;
  bool notice = false;
  std::string message;
  read_trigger_file("trigger", number, notice, message);
  EXPECT_EQ(number, 1);
  EXPECT_LE(message.size(), static_cast<size_t>(kTriggerReadLimit));
  // The limit counts from the start of the file, so the 4 bytes of "1\n0\n" come off what is left
  // for the message.
  EXPECT_EQ(message.size(), static_cast<size_t>(kTriggerReadLimit) - 4);
}

TEST_F(GUEST_EXCHANGE_TEST, FractionFile) {
  // The last line that holds a number wins, and the value is held between 0 and 1: "1.7" gives 1
  // and "-0.5" gives 0. A file without any number still counts as read, with 0; only a missing one
  // makes the call return false.
  struct ROW {
    const char* text;  // null: no file
    bool read;
    double value;
  } rows[] = {
      {"0.25\n0.5\n", true, 0.5},
      {"done\n", true, 0},
      {"2\n", true, 1},
      {"1.7\n", true, 1},
      {"-0.5\n", true, 0},
      {"0.4\nnot yet\n", true, 0.4},
      {nullptr, false, 0},
      // Only the last 32 bytes count.
      {"0.9\n                                       0.75\n", true, 0.75},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(none)");
    remove("shared/progress");
    if (row.text) write_file("shared/progress", row.text);
    // No row can yield -1, so a call that returned true without setting the value would show up.
    double value = -1;
    EXPECT_EQ(read_fraction_done_file("progress", value), row.read);
    if (row.read) {
      EXPECT_DOUBLE_EQ(value, row.value);
    }
  }
}

TEST_F(GUEST_EXCHANGE_TEST, HostileFilesAreRefusedOnceAndNotFollowed) {
  write_file("outside", "0.5\n");
  // A link's target is resolved from the directory the link is in, so this one leads to the file
  // written just above.
  ASSERT_EQ(symlink("../outside", "shared/link"), 0);
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo("shared/fifo", 0644), 0);
  ASSERT_EQ(mkdir("shared/dir", 0755), 0);
  struct ROW {
    const char* name;
    const char* warning;
  } rows[] = {
      {"link",
       "WARNING: Ignoring the shared file 'link': it is a symbolic "
       "link."},
      {"fifo",
       "WARNING: Ignoring the shared file 'fifo': it is not a regular "
       "file."},
      {"dir",
       "WARNING: Ignoring the shared file 'dir': it is not a regular "
       "file."},
      {"../outside",
       "WARNING: Ignoring the shared file '../outside': its "
       "name leads out of the shared directory."},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    STDERR_CAPTURE capture;
    double value = -1;
    EXPECT_FALSE(read_fraction_done_file(row.name, value));
    // The second read is refused as well but logs nothing: the capture spans both calls and must
    // hold exactly one warning.
    EXPECT_FALSE(read_fraction_done_file(row.name, value));
    EXPECT_EQ(log_messages(capture.stop()),
              std::vector<std::string>{row.warning});
  }
  EXPECT_FALSE(shared_file_exists("../outside"));
  // Deleting obeys the same rule on names as reading, whereas a link inside "shared" may be
  // deleted, which removes the link alone.
  EXPECT_NE(delete_shared_file("../outside"), 0);
  EXPECT_EQ(delete_shared_file("link"), 0);
  EXPECT_EQ(read_file("outside"), "0.5\n");  // the target stays
}

TEST_F(GUEST_EXCHANGE_TEST, TrickleFilesGoInOrderOnceTheClientTookTheLast) {
  // "absent" has no file and is passed over without a log line; it does not hold up the names
  // behind it.
  vm.trickle_trigger_files = {"absent", "results", "more"};
  write_file("shared/results", "short text");
  write_file("shared/more", "second");
  // The rows build on each other. The first call sends "results", the second finds trickle_up.xml
  // still there and sends nothing, the third may send "more", and the fourth has nothing left to
  // send.
  struct ROW {
    bool client_takes;     // trickle_up.xml removed before the call
    const char* reported;  // the trickle sent, null for none
    const char* sent;      // trickle_up.xml afterwards
  } rows[] = {
      {false, "results", "<variety>results</variety>\nshort text"},
      {false, nullptr, "<variety>results</variety>\nshort text"},
      {true, "more", "<variety>more</variety>\nsecond"},
      {true, nullptr, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.sent);
    // Removing the file is how the client shows that it took the trickle.
    if (row.client_takes) unlink("trickle_up.xml");
    STDERR_CAPTURE capture;
    send_trickle_files(vm);
    std::vector<std::string> expected;
    if (row.reported) {
      expected.push_back(std::string("Reporting a trickle. (") + row.reported +
                         ")");
    }
    EXPECT_EQ(log_messages(capture.stop()), expected);
    EXPECT_EQ(read_file("trickle_up.xml"), row.sent);
  }
  // A trickle file is deleted from "shared" once it is sent, so it cannot go twice.
  EXPECT_FALSE(path_exists("shared/results"));
  EXPECT_FALSE(path_exists("shared/more"));
}

// The runtime announces the old trickle at its start; the guest's new one
// waits behind it, unreported, until the client has taken it.
TEST_F(GUEST_EXCHANGE_TEST, TrickleLeftByAnEarlierRunGoesFirst) {
  write_file("trickle_up.xml", "<variety>old</variety>\n");
  vm.trickle_trigger_files = {"results"};
  write_file("shared/results", "text");
  STDERR_CAPTURE capture;
  send_trickle_files(vm);
  EXPECT_EQ(log_messages(capture.stop()), std::vector<std::string>{});
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>old</variety>\n");
  // While it waits, the guest's file stays in "shared", so holding it back loses nothing.
  EXPECT_TRUE(path_exists("shared/results"));
  unlink("trickle_up.xml");
  send_trickle_files(vm);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>results</variety>\ntext");
  EXPECT_FALSE(path_exists("shared/results"));
}

// A file that cannot be sent holds nothing up: it goes at once, with its
// lines in their usual order, while a readable one behind it waits.
TEST_F(GUEST_EXCHANGE_TEST, UnreadableTrickleIsDroppedWhileOneWaits) {
  write_file("trickle_up.xml", "<variety>old</variety>\n");
  // 1 << 20 is 1048576 bytes, four times the 262144 that are accepted.
  make_sparse("huge", 1 << 20);
  write_file("shared/results", "text");
  vm.trickle_trigger_files = {"huge", "results"};
  STDERR_CAPTURE capture;
  send_trickle_files(vm);
  // The "Reporting" line appears although nothing is sent. "results" has no line, because it is
  // still waiting.
  EXPECT_EQ(log_messages(capture.stop()),
            (std::vector<std::string>{
                "Reporting a trickle. (huge)",
                "WARNING: Ignoring the shared file 'huge': it is larger than "
                "262144 bytes.",
                "ERROR: can't read trickle trigger file huge"}));
  EXPECT_FALSE(path_exists("shared/huge"));
  EXPECT_TRUE(path_exists("shared/results"));
  // The trickle that the client has yet to take is not overwritten by the failed one.
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>old</variety>\n");
}

// Before an end every trickle goes, each once the client has taken the one
// before, and the upload is requested; a client that takes nothing holds
// the end up no longer than kLastExchangeWait, and what stays is named.
TEST_F(GUEST_EXCHANGE_TEST, LastExchangeSendsEverythingOrNamesWhatStays) {
  // With takes_after at 3, the client takes what is there at sleeps 3, 6, 9 and so on. With 0 it
  // never does, and the call has to end by its time limit.
  const struct {
    const char* name;
    int takes_after;   // sleeps before the client takes each trickle; 0 never
    double wall_step;  // seconds the wall clock alone moves at the first sleep
    std::vector<std::string> log;
  } rows[] = {
      {"client takes them",
       3,
       0,
       {"Reporting an intermediate file. (up.dat)", "Reporting a trickle. (t1)",
        "Reporting a trickle. (t2)"}},
      // The wait is measured on the monotonic clock.
      {"client takes them, wall clock stepped ahead",
       3,
       2 * 3600,
       {"Reporting an intermediate file. (up.dat)", "Reporting a trickle. (t1)",
        "Reporting a trickle. (t2)"}},
      {"client takes none",
       0,
       0,
       {"Reporting an intermediate file. (up.dat)",
        "ERROR: Trickle file t1 was not sent before the end: the client did "
        "not take the trickle before it.",
        "ERROR: Trickle file t2 was not sent before the end: the client did "
        "not take the trickle before it.",
        "ERROR: The client did not take the notice of the last trickle or "
        "upload before the end."}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The trickle state outlives a loop round, so each row clears it and then writes its files
    // afresh.
    reset_trickle_state();
    write_file("trickle_up.xml", "<variety>old</variety>\n");
    write_file("shared/t1", "a");
    write_file("shared/t2", "b");
    write_file("shared/up.dat", "data");
    vm.trickle_trigger_files = {"t1", "t2"};
    VBOX_UPLOAD_ITEM item;
    item.file = "up.dat";
    // Replacing the list also drops the requested flag that the row before had set.
    vm.intermediate_upload_files = {item};
    // The client: takes trickle_up.xml and the notices now and then.
    int sleeps = 0;
    bool stepped = false;
    // Stands in for the client while the code under test sleeps, which is the only time it can act
    // during the single call below.
    clock.before_each_sleep([&] {
      // Only the first sleep moves the wall clock, by 7200 s in the second row. A wait measured on
      // that clock would be over at once, with both trickles unsent.
      if (!stepped) clock.step_wall_clock(row.wall_step);
      stepped = true;
      // A takes_after of 0 returns before the modulo is reached, so there is no division by zero.
      if (row.takes_after == 0 || ++sleeps % row.takes_after != 0) return;
      unlink("trickle_up.xml");
      // The client takes the notices along with the file. If these flags stayed set, the exchange
      // would still count them as not taken.
      trickle_state().trickle_up_pending = false;
      trickle_state().upload_pending = false;
    });
    const double start = monotonic_seconds();
    STDERR_CAPTURE capture;
    last_exchange_with_guest(vm);
    EXPECT_EQ(log_messages(capture.stop()), row.log);
    // The extra second leaves room for the last sleep to run past the limit.
    EXPECT_LE(monotonic_seconds() - start, kLastExchangeWait + 1);
    // This holds in the last row too: the upload is requested without waiting for the client to
    // take the old trickle.
    EXPECT_TRUE(vm.intermediate_upload_files[0].requested);
    if (row.takes_after) {
      EXPECT_FALSE(path_exists("shared/t1"));
      EXPECT_FALSE(path_exists("shared/t2"));
    } else {
      // The full wait must pass before the driver gives up on a client that takes nothing.
      EXPECT_GE(monotonic_seconds() - start, kLastExchangeWait);
      EXPECT_TRUE(path_exists("shared/t1"));
    }
    // The callback holds references to this round's sleeps, stepped and row, so it must be gone
    // before they are.
    clock.before_each_sleep(nullptr);
  }
}

TEST_F(GUEST_EXCHANGE_TEST, StandaloneTrickleFilesAllGoAtOnce) {
  // With no client to take anything, the send does not wait for trickle_up.xml to vanish.
  runtime_state().standalone = true;
  vm.trickle_trigger_files = {"results", "more"};
  write_file("shared/results", "short text");
  write_file("shared/more", "second");
  STDERR_CAPTURE capture;
  send_trickle_files(vm);
  // The flag belongs to the runtime and not to the fixture, so the test sets it back itself.
  runtime_state().standalone = false;
  EXPECT_EQ(log_messages(capture.stop()),
            (std::vector<std::string>{"Reporting a trickle. (results)",
                                      "Reporting a trickle. (more)"}));
  EXPECT_FALSE(path_exists("shared/results"));
  EXPECT_FALSE(path_exists("shared/more"));
  // Each trickle overwrites the one before, so the last one is what remains in the file.
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>more</variety>\nsecond");
}

TEST_F(GUEST_EXCHANGE_TEST, DirectoryUnderATrickleOrUploadNameIsRefusedAtOnce) {
  ASSERT_EQ(mkdir("shared/results", 0755), 0);
  ASSERT_EQ(mkdir("shared/result.dat", 0755), 0);
  write_file("shared/more", "second");
  vm.trickle_trigger_files = {"results", "more"};
  VBOX_UPLOAD_ITEM item;
  item.file = "result.dat";
  vm.intermediate_upload_files = {item};
  // Compared exactly at the end: a delete that slept between retries would have moved the clock.
  double start = now_seconds();
  std::vector<std::string> lines;
  // The lines of both rounds go into one list, in which each refusal may appear only once; the
  // second round must be silent.
  for (int i = 0; i < 2; i++) {
    STDERR_CAPTURE capture;
    send_trickle_files(vm);
    send_intermediate_uploads(vm);
    std::vector<std::string> got = log_messages(capture.stop());
    lines.insert(lines.end(), got.begin(), got.end());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARNING: Ignoring the shared file 'results': it is a "
                       "directory.",
                       "Reporting a trickle. (more)",
                       "WARNING: Ignoring the shared file 'result.dat': it is "
                       "not a regular file."}));
  EXPECT_EQ(now_seconds(), start);  // no delete retried
  // The directory is neither sent nor removed, and "more" behind it still goes out in the first
  // round.
  EXPECT_TRUE(is_directory("shared/results"));
  EXPECT_FALSE(vm.intermediate_upload_files[0].requested);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>more</variety>\nsecond");
}

TEST_F(GUEST_EXCHANGE_TEST, UnreadableTrickleFilesAreDeletedUnsent) {
  write_file("outside", "secret");
  ASSERT_EQ(symlink("../outside", "shared/link"), 0);
  ASSERT_EQ(mkfifo("shared/fifo", 0644), 0);
  // 100 << 20 is far above the 262144 bytes that are accepted. The file is sparse, so making it
  // costs little.
  make_sparse("huge", 100 << 20);  // 100 MB
  vm.trickle_trigger_files = {"link", "fifo", "huge"};
  STDERR_CAPTURE capture;
  send_trickle_files(vm);
  std::vector<std::string> lines = log_messages(capture.stop());
  for (const char* name : {"link", "fifo", "huge"}) {
    SCOPED_TRACE(name);
    // The lines are searched one by one because each file also logs others, such as the reason why
    // it was refused.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string("ERROR: can't read trickle trigger file ") +
                            name),
              lines.end());
    // The link itself must be gone, while the file it leads to is checked further down and keeps
    // its text.
    EXPECT_FALSE(is_link(("shared/" + std::string(name)).c_str()));
    EXPECT_FALSE(path_exists(("shared/" + std::string(name)).c_str()));
  }
  EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                        "WARNING: Ignoring the shared file 'huge': it is "
                        "larger than 262144 bytes.") != lines.end());
  // None of the three may leave even an empty trickle behind for the client.
  EXPECT_FALSE(path_exists("trickle_up.xml"));
  EXPECT_EQ(read_file("outside"), "secret");
}

TEST_F(GUEST_EXCHANGE_TEST, UploadGoesFromRequestedToDone) {
  VBOX_UPLOAD_ITEM item;
  item.file = "result.dat";
  vm.intermediate_upload_files = {item};
  // The reference stays valid because the list is not resized after this point.
  VBOX_UPLOAD_ITEM& it = vm.intermediate_upload_files[0];
  // A missing file is no error: the item stays unrequested and is tried again at the next call.
  send_intermediate_uploads(vm);  // not there yet
  EXPECT_FALSE(it.requested);
  write_file("shared/result.dat", "data");
  send_intermediate_uploads(vm);
  EXPECT_TRUE(it.requested);
  // The request is a file named after the upload with "orvik_ufr_" in front; the answer comes back
  // under "orvik_ufs_".
  EXPECT_TRUE(path_exists("orvik_ufr_result.dat"));
  send_intermediate_uploads(vm);  // no status yet
  EXPECT_FALSE(it.done);
  write_file("orvik_ufs_result.dat", "<status>-1</status>\n");
  // Reads the status files into a list, which the next send_intermediate_uploads() looks at.
  // Without this call the driver would not see the answer.
  handle_upload_file_status();
  send_intermediate_uploads(vm);
  // A status other than 0 does not finish the item, which goes on waiting for a success.
  EXPECT_FALSE(it.done);
  // Drops the entry with -1, so that the second status is looked up in a fresh list.
  clear_upload_status_list();
  write_file("orvik_ufs_result.dat", "<status>0</status>\n");
  handle_upload_file_status();
  STDERR_CAPTURE capture;
  send_intermediate_uploads(vm);
  EXPECT_EQ(log_messages(capture.stop()),
            std::vector<std::string>{"Intermediate file uploaded. "
                                     "(result.dat)"});
  EXPECT_TRUE(it.done);
  EXPECT_TRUE(path_exists("shared/result.dat"));  // left in place
}

TEST_F(GUEST_EXCHANGE_TEST, FailedUploadRequestIsGivenUp) {
  VBOX_UPLOAD_ITEM item;
  // The name itself fits the usual limit of 255 bytes, so the file in "shared" can be made. With
  // the 10 bytes of "orvik_ufr_" in front it comes to 260, and the request file cannot be created.
  item.file = std::string(250, 'u');  // too long for a request file
  vm.intermediate_upload_files = {item};
  write_file("shared/" + item.file, "data");
  STDERR_CAPTURE capture;
  send_intermediate_uploads(vm);
  std::vector<std::string> lines = log_messages(capture.stop());
  // An ASSERT, since the next check reads lines[1].
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("orvik_upload_file() failed: ", 0), 0u);
  // Done without ever being requested means given up: later calls have nothing more to do for this
  // item.
  EXPECT_TRUE(vm.intermediate_upload_files[0].done);
  EXPECT_FALSE(vm.intermediate_upload_files[0].requested);
}

TEST_F(GUEST_EXCHANGE_TEST, UploadOfALinkIsNotRequested) {
  write_file("outside", "secret");
  ASSERT_EQ(symlink("../outside", "shared/result.dat"), 0);
  VBOX_UPLOAD_ITEM item;
  item.file = "result.dat";
  vm.intermediate_upload_files = {item};
  // A link is refused before any request is made, so no request file may appear for its name.
  send_intermediate_uploads(vm);
  EXPECT_FALSE(vm.intermediate_upload_files[0].requested);
  EXPECT_FALSE(path_exists("orvik_ufr_result.dat"));
}

TEST_F(GUEST_EXCHANGE_TEST, TimedTrickleOfAResumedJob) {
  // A trickle is due once the elapsed time is at least 3600 s past the last one. At 7300 one goes,
  // not two for the two intervals gone by, and last becomes 7300. At 10899 only 3599 s have
  // passed; at 10900 it is exactly 3600, which is enough.
  struct ROW {
    double elapsed;
    bool sent;
  } rows[] = {{7300, true}, {7301, false}, {10899, false}, {10900, true}};
  double last = 0;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.elapsed);
    // Takes the old trickle away, both to let the next one go and so that the file's presence
    // speaks for this call alone.
    remove("trickle_up.xml");
    send_timed_trickle(row.elapsed, 3600, last);
    EXPECT_EQ(path_exists("trickle_up.xml"), row.sent);
  }
  EXPECT_EQ(last, 10900);
  EXPECT_EQ(read_file("trickle_up.xml"),
            "<variety>cpu_time</variety>\n<cpu_time>10900.000000</cpu_time>");

  // Another driver's record counts from its own last trickle.
  remove("trickle_up.xml");
  // The time of the last trickle is kept in the caller's variable, so a second record starting at
  // 0 is due at 3700, although the first stands at 10900.
  double other = 0;
  send_timed_trickle(3700, 3600, other);
  EXPECT_EQ(other, 3700);
  EXPECT_EQ(last, 10900);
}

TEST_F(GUEST_EXCHANGE_TEST, TimedTrickleWaitsForTheClientToTakeTheLast) {
  write_file("trickle_up.xml", "<variety>results</variety>\n");
  double last = 0;
  STDERR_CAPTURE capture;
  send_timed_trickle(3600, 3600, last);
  EXPECT_EQ(log_messages(capture.stop()), std::vector<std::string>{});
  // A trickle that is due but held back must not move last, or it would be lost for a whole
  // interval.
  EXPECT_EQ(last, 0);
  EXPECT_EQ(read_file("trickle_up.xml"), "<variety>results</variety>\n");
  unlink("trickle_up.xml");
  // Last is still 0, so 3610 s have passed and the trickle goes at once. Had the held one counted,
  // only 10 s would have passed.
  send_timed_trickle(3610, 3600, last);  // not counted from the held one
  EXPECT_EQ(read_file("trickle_up.xml"),
            "<variety>cpu_time</variety>\n<cpu_time>3610.000000</cpu_time>");
}

TEST_F(GUEST_EXCHANGE_TEST, CompletionTriggerWithMessageAndNotice) {
  vm.completion_trigger_file = "done";
  write_file("shared/done", "0\n1\nshort text\n");
  NEXT_STEP next = pass();
  // The first line gives the exit code 0, the second the notice and the rest the message, which
  // keeps its newline.
  EXPECT_EQ(describe(next), "finish 0 86400 [short text\n] notice");
  // A completed job is powered off and unregistered without a snapshot, unlike a temporary exit.
  EXPECT_EQ(vm.calls,
            "poll_vm(true) read_vm_cpu_time restore_vm_priority power_off_vm "
            "unregister_vm(true)");
  EXPECT_TRUE(logged("VM Completion File Detected."));
  EXPECT_TRUE(logged("VM Completion Message: short text"));
  EXPECT_TRUE(path_exists("shared/done"));  // not deleted
}

TEST_F(GUEST_EXCHANGE_TEST, CompletionTriggerWithoutNoticeDropsTheMessage) {
  vm.completion_trigger_file = "done";
  write_file("shared/done", "3\n0\nwhy\n");
  NEXT_STEP next = pass();
  // The guest's 3 becomes the exit code. With the flag at 0, neither the text nor the notice is
  // part of the described step.
  EXPECT_EQ(describe(next), "finish 3 86400");
  EXPECT_EQ(next.text, "why\n");  // kept with the end, not passed on
}

// The notice flag decides only whether the client shows the guest's reason.
TEST_F(GUEST_EXCHANGE_TEST, TemporaryExitTriggerKeepsItsReasonWithoutNotice) {
  vm.temporary_exit_trigger_file = "later";
  for (const char* notice : {"0", "1"}) {
    SCOPED_TRACE(notice);
    // Written anew in each round, because the driver deletes this trigger when it acts on it.
    write_file("shared/later", std::string("600\n") + notice + "\nupdate\n");
    NEXT_STEP next = pass();
    EXPECT_EQ(next.kind, STEP_KIND::TEMPORARY_EXIT);
    EXPECT_EQ(next.reason, END_REASON::TEMPORARY_EXIT);
    EXPECT_EQ(next.text, "update\n");
    // The text is there in both rounds; has_text is what follows the flag.
    EXPECT_EQ(next.has_text, next.notice);
    EXPECT_EQ(next.notice, *notice == '1');
  }
}

TEST_F(GUEST_EXCHANGE_TEST, TemporaryExitTriggerIsDeletedFirst) {
  vm.temporary_exit_trigger_file = "later";
  write_file("shared/later", "3600\n");
  // Starts as true, so the test also fails if no snapshot is taken and the callback never sets it.
  bool present_at_snapshot = true;
  // Runs at the moment of the snapshot, the only point where the order of deleting and saving can
  // be seen.
  vm.script.on_call = [&](const std::string& name) {
    if (name == "take_checkpoint_snapshot") {
      present_at_snapshot = path_exists("shared/later");
    }
  };
  // The 3600 from the file becomes the delay of the exit, and the snapshot is taken before the VM
  // is powered off.
  EXPECT_EQ(describe(pass()), "temporary_exit 0 3600");
  EXPECT_EQ(vm.calls,
            "poll_vm(true) read_vm_cpu_time restore_vm_priority "
            "take_checkpoint_snapshot read_vm_cpu_time power_off_vm");
  EXPECT_FALSE(present_at_snapshot);
  EXPECT_TRUE(logged("VM Temporary Exit File Detected."));
}

TEST_F(GUEST_EXCHANGE_TEST, FifoTriggerAndProgressFilesDoNotBlock) {
  vm.fraction_done_filename = "progress";
  ASSERT_EQ(mkfifo("shared/progress", 0644), 0);
  EXPECT_EQ(describe(pass()), "go_on 0 86400");
  // The refused file gives no value, so the driver's own figure stands.
  EXPECT_DOUBLE_EQ(driver.state.fraction_done, 0.001);
  EXPECT_EQ(describe(pass()), "go_on 0 86400");
  EXPECT_EQ(log, std::vector<std::string>{});  // refusal logged once only

  // For the completion trigger being there is enough: the FIFO cannot be read, yet the job
  // finishes, with exit code 0 and no message.
  vm.completion_trigger_file = "done";
  ASSERT_EQ(mkfifo("shared/done", 0644), 0);
  EXPECT_EQ(describe(pass()), "finish 0 86400");
  EXPECT_TRUE(logged(
      "WARNING: Ignoring the shared file 'done': it is not a regular file."));
}

}  // namespace
