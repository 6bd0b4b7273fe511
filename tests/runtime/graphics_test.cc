/*
 * Covers three ways of passing graphics data out of the runtime: addresses posted to the client in
 * display_out, a status file written and parsed back, and shared files named after the slot.
 * Publishing an address only records it; the timer ticks, driven here by run_ticks, post it once
 * the mailbox is empty. The status file tests install a manual clock, which supplies the time
 * stamp and takes the pauses of failed opens.
 */
#include "runtime/graphics.h"

#include <sys/stat.h>

#include <string>

#include "tests/runtime/channel_fixture.h"
#include "tests/support/manual_clock.h"
#include "util/error_numbers.h"

namespace {

using DISPLAY_TEST = BACKEND_TEST;

TEST_P(DISPLAY_TEST, AddressesGoOutOneAfterAnotherIntoAnEmptySlot) {
  publish_remote_desktop_addr("localhost:5901");
  // Replaced by the next call before any tick has run, so this address is never posted.
  publish_web_graphics_url("http://old");
  publish_web_graphics_url("http://localhost:8080/");
  // Ten ticks are enough for one post. The web address goes out first although the desktop address
  // was published before it.
  run_ticks(10);
  EXPECT_EQ(client_take(client->display_out),
            "<web_graphics_url>http://localhost:8080/</web_graphics_url>");
  // Fills the mailbox in place of a message the client has not read; the pending desktop address
  // must neither overwrite it nor be lost.
  ASSERT_TRUE(post_message(channel_block()->display_out, "unread"));
  run_ticks(30);  // the client is slow: the address waits
  EXPECT_EQ(client_take(client->display_out), "unread");
  run_ticks(10);
  EXPECT_EQ(client_take(client->display_out),
            "<remote_desktop_addr>localhost:5901</remote_desktop_addr>");
  run_ticks(20);  // posted once only
  EXPECT_EQ(client->display_out.full, 0);
}

TEST_P(DISPLAY_TEST, StandaloneNeverPublishes) {
  // Standalone mode is on only during the publish call. An address recorded in spite of it would
  // go out in the ticks that follow.
  runtime_state().standalone = true;
  publish_web_graphics_url("http://localhost:8080/");
  runtime_state().standalone = false;
  run_ticks(50);
  EXPECT_EQ(client->display_out.full, 0);
}

INSTANTIATE_BACKENDS(DISPLAY_TEST);

using GRAPHICS_TEST = CHANNEL_TEST;

TEST_F(GRAPHICS_TEST, StatusFileTextAndRoundTrip) {
  // The fractions used here are exact in binary and fit in six decimals, so the values read back
  // can be compared with ==.
  MANUAL_CLOCK clock(1433160000.25);
  runtime_status.suspended = 1;
  runtime_status.network_suspended = 1;
  ASSERT_EQ(save_graphics_status(12.5, 100, 0.5), 0);
  EXPECT_EQ(read_file("graphics_status.xml"),
            "<graphics_status>\n"
            "    <updated_time>1433160000.250000</updated_time>\n"
            "    <cpu_time>12.500000</cpu_time>\n"
            "    <elapsed_time>100.000000</elapsed_time>\n"
            "    <fraction_done>0.500000</fraction_done>\n"
            "    <orvik_status>\n"
            "        <no_heartbeat>0</no_heartbeat>\n"
            "        <suspended>1</suspended>\n"
            "        <quit_request>0</quit_request>\n"
            "        <abort_request>0</abort_request>\n"
            "        <network_suspended>1</network_suspended>\n"
            "    </orvik_status>\n"
            "</graphics_status>\n");
  // The 9s show that each output is really written by the load.
  double updated = 9, cpu = 9, elapsed = 9, fraction = 9;
  RuntimeStatus status;
  // Both fields must come back as 0: quit_request is 0 in the file, and wss is not in the file at
  // all, so the load has to reset the status first.
  status.quit_request = 1;
  status.wss = 5;
  ASSERT_EQ(load_graphics_status(updated, cpu, elapsed, fraction, status), 0);
  EXPECT_EQ(updated, 1433160000.25);
  EXPECT_EQ(cpu, 12.5);
  EXPECT_EQ(elapsed, 100);
  EXPECT_EQ(fraction, 0.5);
  EXPECT_EQ(status.suspended, 1);
  EXPECT_EQ(status.network_suspended, 1);
  EXPECT_EQ(status.quit_request, 0);
  EXPECT_EQ(status.wss, 0);
}

// Each save is written over the last one in place; a shorter text must not
// keep the end of a longer one.
TEST_F(GRAPHICS_TEST, StatusFileRewrittenToItsOwnLength) {
  MANUAL_CLOCK clock(1433160000.25);
  ASSERT_EQ(save_graphics_status(1, 2, 0.25), 0);
  std::string fresh = read_file("graphics_status.xml");
  // The processor time prints as 20 characters for 1e12, 23 for 1e15 and 8 for 1.0, so a long text
  // is twice followed by a short one. The clock stands still, so the last text must equal the
  // first.
  for (double cpu : {1e12, 1.0, 1e15, 1.0}) {
    ASSERT_EQ(save_graphics_status(cpu, 2, 0.25), 0);
  }
  EXPECT_EQ(read_file("graphics_status.xml"), fresh);
  ASSERT_EQ(save_graphics_status(1e15, 2, 0.25), 0);
  double updated, cpu, elapsed, fraction;
  RuntimeStatus status;
  EXPECT_EQ(load_graphics_status(updated, cpu, elapsed, fraction, status), 0);
  EXPECT_EQ(cpu, 1e15);
}

TEST_F(GRAPHICS_TEST, BrokenStatusFiles) {
  MANUAL_CLOCK clock;  // failed opens pause before giving up
  // A missing file leaves the outputs at 9, while a file that opens resets them before parsing. A
  // text without its closing tag returns ERR_XML_PARSE but still hands over what was read, such as
  // 3.5 and 1 in the third row, so a caller must look at the return code before using the values.
  const struct {
    const char* text;  // null: no file
    int rc;
    double cpu;
    int suspended;
  } rows[] = {
      {nullptr, ERR_FOPEN, 9, 9},
      {"<other><cpu_time>1</cpu_time></other>\n", ERR_XML_PARSE, 0, 0},
      {"<graphics_status>\n<cpu_time>3.5</cpu_time>\n<orvik_status>\n"
       "<suspended>1</suspended>\n</orvik_status>\n",
       ERR_XML_PARSE, 3.5, 1},
      {"<graphics_status><cpu_time>2</cpu_time><orvik_status>"
       "<suspended>1</suspended>",
       ERR_XML_PARSE, 2, 1},
      {"<graphics_status><extra>x</extra><cpu_time>4</cpu_time>"
       "</graphics_status>",
       0, 4, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(none)");
    // Removes the previous row's file; on the first row there is none and the failure does not
    // matter.
    unlink("graphics_status.xml");
    if (row.text) write_file("graphics_status.xml", row.text);
    double updated = 9, cpu = 9, elapsed = 9, fraction = 9;
    RuntimeStatus status;
    status.suspended = 9;
    EXPECT_EQ(load_graphics_status(updated, cpu, elapsed, fraction, status),
              row.rc);
    EXPECT_EQ(cpu, row.cpu);
    EXPECT_EQ(status.suspended, row.suspended);
  }
}

TEST_F(GRAPHICS_TEST, StatusFileThatCannotBeCreated) {
  MANUAL_CLOCK clock;
  // A directory under the file's name makes opening it for writing fail.
  ASSERT_EQ(mkdir("graphics_status.xml", 0755), 0);
  EXPECT_EQ(save_graphics_status(1, 2, 0.5), ERR_FOPEN);
}

TEST_F(GRAPHICS_TEST, SlotScopedSharedFiles) {
  runtime_state().init_data.slot = 3;
  char name[64];
  slot_shared_name("gfx", name, sizeof(name));
  EXPECT_STREQ(name, "orvik_gfx_3");
  // Attaching does not create the file, so it yields null until the create call below.
  EXPECT_EQ(attach_slot_shared_file("gfx"), nullptr);
  char* made = static_cast<char*>(create_slot_shared_file("gfx", 4096));
  ASSERT_NE(made, nullptr);
  struct stat st;
  ASSERT_EQ(stat("orvik_gfx_3", &st), 0);
  // Group write must be present whatever umask the test runs under; a plain creation under umask
  // 022 would give 0640.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_size, 4096);
  size_t size = 0;
  char* seen = static_cast<char*>(attach_slot_shared_file("gfx", &size));
  ASSERT_NE(seen, nullptr);
  // The attaching side is not told the size and learns it from the file.
  EXPECT_EQ(size, 4096u);
  made[100] = 'g';
  EXPECT_EQ(seen[100], 'g');
  unmap_shared_file(seen, size);
  unmap_shared_file(made, 4096);
  // Size 0 gives no length to create a new file with, so the result is null.
  EXPECT_EQ(create_slot_shared_file("none", 0), nullptr);
}

}  // namespace
