/*
 * Checks how a VBOX_JOB is filled from a job file: which values are stored, which are refused, and
 * what return code, reason and log lines come out. The tests write XML into a slot directory,
 * parse it through the fixture's helpers, and compare the job's fields with the captured stderr
 * text. Problems inside a well-formed file leave the result at 0 and give one line each, while a
 * file that can't be read gives -108 and one that is unusable as a whole gives -112. Parsing does
 * not reset the job, so tests that reuse it for several inputs call set_defaults() first. When a
 * JOB_FILE_NOTES is passed, the problems go there with line numbers instead of to the log.
 */
#include "job/vbox_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"

namespace {

// One job, log and reason are shared by the steps of a test. The parse helpers replace `log` on
// each call but clear neither `job` nor `why`, so a test that loops over rows has to reset those
// itself, or a value from an earlier row could satisfy a later check.
class VBOX_JOB_TEST : public SLOT_DIR_TEST {
 protected:
  // Parses `xml` written as vbox_job.xml; the log goes to `log`.
  int parse_text(const std::string& xml) {
    // The file stays in the slot after the call, so a test can parse the same text again, for
    // example with notes.
    write_file("vbox_job.xml", xml);
    return parse_file();
  }
  int parse_file() {
    // The capture has to start before the parse and stop after it, so that `log` holds the stderr
    // output of this one call and nothing from earlier ones.
    STDERR_CAPTURE capture;
    int r = job.parse(&why);
    log = capture.stop();
    return r;
  }
  // Unlike parse_file(), this hands the parser a path of the test's choosing, which lets a test
  // aim at a file outside the slot.
  int parse_path(const std::string& path) {
    STDERR_CAPTURE capture;
    int r = job.parse_path(path, &why);
    log = capture.stop();
    return r;
  }
  // The log lines without their time and pid prefix.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      // A last line without a newline is still taken: `end` becomes the log's size, and the step
      // to end + 1 then finishes the loop.
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(pos, end - pos);
      // The search takes the first "): ", which closes the prefix. The message has one of its own
      // in "VBOX_JOB::parse(): ", so searching from the right would cut that off too, and so would
      // a line that came without a prefix.
      size_t colon = line.find("): ");
      out.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
      pos = end + 1;
    }
    return out;
  }

  VBOX_JOB job;
  std::string log;
  std::string why;  // the reason parse gave
};

}  // namespace

TEST_F(VBOX_JOB_TEST, EmptyRootGivesTheDefaults) {
  // No set_defaults() comes first, so these are the values a newly built job has after a parse
  // that finds no elements.
  ASSERT_EQ(parse_text("<vbox_job></vbox_job>"), 0);
  EXPECT_EQ(job.vm_disk_controller_type, "ide");
  EXPECT_EQ(job.vm_disk_controller_model, "PIIX4");
  EXPECT_EQ(job.minimum_checkpoint_interval, 600);
  EXPECT_EQ(job.minimum_heartbeat_interval, 600);
  EXPECT_EQ(job.os_name, "");
  EXPECT_EQ(job.memory_size_mb, 0);
  EXPECT_EQ(job.job_duration, 0);
  EXPECT_FALSE(job.enable_network);
  EXPECT_FALSE(job.disable_automatic_checkpoints);
  EXPECT_TRUE(job.port_forwards.empty());
  EXPECT_TRUE(job.copy_to_shared.empty());
  EXPECT_EQ(log, "");
}

TEST_F(VBOX_JOB_TEST, FullFixtureSetsEveryField) {
  copy_fixture("vbox_job_full.xml", "vbox_job.xml");
  // On failure the log is printed as well, since it names the element that was refused.
  ASSERT_EQ(parse_file(), 0) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(job.os_name, "Linux26_64");
  EXPECT_EQ(job.vm_disk_controller_type, "sata");
  EXPECT_EQ(job.vm_disk_controller_model, "IntelAhci");
  EXPECT_EQ(job.memory_size_mb, 2048.0);
  EXPECT_EQ(job.job_duration, 86400.0);
  EXPECT_EQ(job.minimum_checkpoint_interval, 900.0);
  EXPECT_EQ(job.minimum_heartbeat_interval, 1200.5);
  EXPECT_EQ(job.fraction_done_filename, "progress.txt");
  EXPECT_EQ(job.heartbeat_filename, "heartbeat");
  EXPECT_EQ(job.completion_trigger_file, "completed");
  EXPECT_EQ(job.temporary_exit_trigger_file, "restart_me");
  // A failure in the loop below does not say which flag was false; its position has to be looked
  // up here. network_bridged_mode is left out of the list because it is expected to stay false.
  const bool flags[] = {job.enable_tolv_dataformat,
                        job.enable_network,
                        job.enable_shared_directory,
                        job.enable_scratch_directory,
                        job.enable_floppyio,
                        job.enable_cache_disk,
                        job.enable_isocontextualization,
                        job.enable_remotedesktop,
                        job.enable_pemu,
                        job.enable_graphics_support,
                        job.enable_vm_savestate_usage,
                        job.disable_automatic_checkpoints};
  for (bool f : flags) EXPECT_TRUE(f);
  EXPECT_FALSE(job.network_bridged_mode);
  // Ports may be written in hexadecimal: 0x1F90 is 4096 + 3840 + 144 = 8080.
  EXPECT_EQ(job.pf_guest_port, 80);
  EXPECT_EQ(job.pf_host_port, 8080);  // written as 0x1F90
  EXPECT_EQ(job.copy_to_shared,
            (std::vector<std::string>{"input.dat", "params & more.txt"}));
  EXPECT_EQ(job.trickle_trigger_files, std::vector<std::string>{"trickle_a"});
  ASSERT_EQ(job.intermediate_upload_files.size(), 2u);
  EXPECT_EQ(job.intermediate_upload_files[1].file, "partial_2.tgz");
  // Both marks describe progress at run time, so a freshly parsed entry starts with them false.
  EXPECT_FALSE(job.intermediate_upload_files[0].requested);
  EXPECT_FALSE(job.intermediate_upload_files[0].done);

  // nports 3 expands into three consecutive forwards, each with nports 0.
  struct WANT {
    int host, guest;
    bool remote;
  };
  const WANT want[] = {{8080, 80, false},
                       {8081, 81, false},
                       {8082, 82, false},
                       {2222, 22, true}};
  // The size must be asserted before the loop, as the loop indexes four entries without a further
  // check.
  ASSERT_EQ(job.port_forwards.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(job.port_forwards[i].host_port, want[i].host);
    EXPECT_EQ(job.port_forwards[i].guest_port, want[i].guest);
    EXPECT_EQ(job.port_forwards[i].is_remote, want[i].remote);
    EXPECT_EQ(job.port_forwards[i].nports, 0);
  }
}

TEST_F(VBOX_JOB_TEST, SelfClosingRootGivesTheDefaults) {
  const char* rows[] = {"<vbox_job/>",
                        "<?xml version=\"1.0\"?>\n<vbox_job/>\n"};
  for (const char* xml : rows) {
    SCOPED_TRACE(xml);
    job.set_defaults();
    // Set after set_defaults() on purpose: the value survives only if parsing leaves fields alone
    // that the file does not mention. A parser that reset the job on entry would fail here.
    job.os_name = "set before";
    ASSERT_EQ(parse_text(xml), 0);
    EXPECT_EQ(job.os_name, "set before");  // nothing read, nothing changed
    EXPECT_EQ(job.vm_disk_controller_type, "ide");
    EXPECT_EQ(job.minimum_checkpoint_interval, 600);
    EXPECT_TRUE(job.port_forwards.empty());
    EXPECT_EQ(log, "");
  }
}

TEST_F(VBOX_JOB_TEST, FailuresGiveTheirNumbersAndReasons) {
  // -108 stands for a file that can't be opened or read, as opposed to -112 for one whose content
  // is unusable. The log gives the name as it was opened, while `why` gives the full path in the
  // slot.
  ASSERT_EQ(parse_file(), -108);  // no vbox_job.xml at all
  EXPECT_EQ(messages(),
            std::vector<std::string>{"VBOX_JOB::parse(): can't open job file "
                                     "vbox_job.xml"});
  EXPECT_EQ(why, "Job file " + slot + "/vbox_job.xml is missing");

  // A directory exists under the right name but can't be read as a file, so the reason must carry
  // the system's error text instead of saying the file is missing.
  ASSERT_EQ(mkdir("vbox_job.xml", 0755), 0);
  EXPECT_EQ(parse_file(), -108);
  EXPECT_EQ(why,
            "Job file " + slot + "/vbox_job.xml can't be read: Is a directory");
  // The directory has to go before the rows below, because write_file() could not create a regular
  // file under a name that a directory holds.
  ASSERT_EQ(rmdir("vbox_job.xml"), 0);

  const std::string not_xml =
      "Job file is not XML: it does not begin with an element";
  struct ROW {
    // A std::string and not a char pointer, since some rows contain NUL bytes, at which a C string
    // would end.
    std::string xml;
    std::string reason;
  };
  const ROW rows[] = {
      {"<other></other>",
       "Job file has the root element <other> instead of <vbox_job>"},
      {"<?xml version=\"1.0\"?><vbox_jobs/>",
       "Job file has the root element <vbox_jobs/> instead of <vbox_job>"},
      {"", not_xml},
      {" \xef\xbb\xbf<vbox_job></vbox_job>", not_xml},  // text before the root
      {std::string("\xff\xfe<\0v\0b\0o\0x\0_\0j\0o\0b\0/\0>\0", 24),
       "Job file is UTF-16 text: keldrun reads UTF-8 only (save it as UTF-8)"},
      {"just words", not_xml},
      {"<vbox_job><os_name>x</os_name>",
       "Job file ends before </vbox_job> (reading stopped at line 1)"},
      {"<vbox_job>\n<os_name>x</os_name>\n\n",
       "Job file ends before </vbox_job> (reading stopped at line 3)"},
      {"<vbox_job>\n<port_forward>\n<host_port>1</host_port>",
       "Job file ends before </vbox_job> (reading stopped at line 3)"},
      {std::string("<vbox_job>\n<os_name>x\0</os_name></vbox_job>", 40),
       "Job file ends before </vbox_job> (reading stopped at line 2)"},
      {"\x01\x02\xff<<<>>>garbage", not_xml},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.xml);
    job.set_defaults();
    // Without this a reason left by the row before could pass for this row's own, for instance
    // between two neighbouring rows that expect the same text.
    why.clear();
    EXPECT_EQ(parse_text(row.xml), -112);
    EXPECT_EQ(why, row.reason);
  }
}

// As editors on some systems save it; the lines count as without it.
TEST_F(VBOX_JOB_TEST, ByteOrderMarkIsPassedOver) {
  write_file("vbox_job.xml",
             "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<vbox_job>\n<os_name>Linux26</os_name>\n<colour/>\n"
             "</vbox_job>\n");
  JOB_FILE_NOTES notes;
  ASSERT_EQ(job.parse(&why, &notes), 0);
  EXPECT_EQ(job.os_name, "Linux26");
  ASSERT_EQ(notes.problems.size(), 1u);
  EXPECT_EQ(notes.problems[0].line, 4);
}

TEST_F(VBOX_JOB_TEST, CutFileKeepsWhatWasRead) {
  // The text stops in the middle of a start tag. Elements are stored as they are read and not
  // rolled back on failure, so after -112 the job is partly filled, and a caller that wants a
  // clean one has to call set_defaults().
  EXPECT_EQ(parse_text("<vbox_job><memory_size_mb>512</memory_size_mb>"
                       "<copy_to_shared>a</copy_to_shared><enable_net"),
            -112);
  EXPECT_EQ(job.memory_size_mb, 512);
  EXPECT_EQ(job.copy_to_shared, std::vector<std::string>{"a"});
}

TEST_F(VBOX_JOB_TEST, FlagForms) {
  struct ROW {
    const char* body;
    bool value;
  };
  // A bare tag counts as true, with or without a space before the slash. In the last row the
  // element appears twice and the later one wins: 1 is stored first, then 0 replaces it.
  const ROW rows[] = {{"<enable_network/>", true},
                      {"<enable_network />", true},
                      {"<enable_network>1</enable_network>", true},
                      {"<enable_network>0</enable_network>", false},
                      {"<enable_network>1</enable_network>"
                       "<enable_network>0</enable_network>",
                       false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.body);
    job.set_defaults();
    // The field starts at the opposite of what is expected, so a row passes only if the parser
    // really wrote to it. A row expecting false would otherwise pass on the default.
    job.enable_network = !row.value;
    ASSERT_EQ(parse_text(std::string("<vbox_job>") + row.body + "</vbox_job>"),
              0);
    EXPECT_EQ(job.enable_network, row.value);
  }
}

// One line per unknown element, its text and end tag included, with the
// name it was probably meant to be.
TEST_F(VBOX_JOB_TEST, UnknownElementIsReportedOnceWithTheClosestName) {
  struct ROW {
    const char* body;
    const char* line;
  };
  // A name with nothing near it gets no suggestion; one wrong letter or a difference in case gets
  // the closest name. The plural list names have a hint of their own, because the mistake there is
  // the form of the list and not the spelling.
  const ROW rows[] = {
      {"<colour>blue</colour>", "unknown element <colour>; left out"},
      {"<colour/>", "unknown element <colour>; left out"},
      {"<memory_sise_mb>1024</memory_sise_mb>",
       "unknown element <memory_sise_mb> (closest known name "
       "<memory_size_mb>); left out"},
      {"<Enable_Network/>",
       "unknown element <Enable_Network> (closest known name "
       "<enable_network>); left out"},
      {"<trickle_trigger_files>a</trickle_trigger_files>",
       "unknown element <trickle_trigger_files> (a list is written as "
       "<trickle_trigger_file> repeated, one element per entry); left out"},
      {"<intermediate_upload_files><file>r.dat</file>"
       "</intermediate_upload_files>",
       "unknown element <intermediate_upload_files> (a list is written as "
       "<intermediate_upload_file> repeated, one element per entry); left "
       "out"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.body);
    job.set_defaults();
    // The os_name element after the unknown one shows that its text and end tag were skipped as a
    // unit and that reading picked up at the right place.
    ASSERT_EQ(parse_text(std::string("<vbox_job>") + row.body +
                         "<os_name>after</os_name></vbox_job>"),
              0);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              std::string("VBOX_JOB::parse(): ") + row.line});
    EXPECT_EQ(job.os_name, "after");
    EXPECT_TRUE(job.trickle_trigger_files.empty());
    EXPECT_TRUE(job.intermediate_upload_files.empty());
    // A suggested name is only a hint: the 1024 written under the misspelt name must not be stored
    // in the field it resembles.
    EXPECT_EQ(job.memory_size_mb, 0);
  }
  // A tag with no name at all.
  job.set_defaults();
  // An empty tag name is treated like any other unknown element, so the parse neither stops nor
  // loses the element that follows.
  ASSERT_EQ(parse_text("<vbox_job><><os_name>x</os_name></vbox_job>"), 0);
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "VBOX_JOB::parse(): unknown element <>; left out"});
  EXPECT_EQ(job.os_name, "x");
  // Stray text and end tags outside any element are still named as such.
  job.set_defaults();
  // An end tag that closes nothing is logged as text without its angle brackets, hence "/os_name".
  // Neither piece of stray content makes the parse fail.
  ASSERT_EQ(parse_text("<vbox_job>words</os_name></vbox_job>"), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "VBOX_JOB::parse(): unexpected text words",
                            "VBOX_JOB::parse(): unexpected text /os_name"}));
}

TEST_F(VBOX_JOB_TEST, ValueThatDoesNotConvertIsNamedAndNotStored) {
  struct ROW {
    std::string body;
    const char* line;
  };
  // 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32 bits, a port that looks
  // valid. 1e999 is beyond the range of a double. The 262144 letters (256 KiB) are more than a
  // text element accepts, and the line then leaves the value out instead of printing it.
  const ROW rows[] = {
      {"<memory_size_mb>lots</memory_size_mb>",
       "<memory_size_mb> 'lots' is not a number; left out"},
      {"<job_duration>1e999</job_duration>",
       "<job_duration> '1e999' is not a number; left out"},
      {"<pf_guest_port>80x</pf_guest_port>",
       "<pf_guest_port> '80x' is not an integer; left out"},
      {"<pf_host_port>4294967297</pf_host_port>",
       "<pf_host_port> '4294967297' is not an integer; left out"},
      {"<enable_network>yes</enable_network>",
       "<enable_network> 'yes' is not 0 or 1; left out"},
      {"<enable_network></enable_network>",
       "<enable_network> an empty value is not 0 or 1; left out"},
      {"<os_name>" + std::string(262144, 'x') + "</os_name>",
       "<os_name> does not hold plain text; left out"},
  };
  for (const ROW& row : rows) {
    // The trace is cut to 80 characters, as one row holds 256 KiB of text.
    SCOPED_TRACE(row.body.substr(0, 80));
    job.set_defaults();
    ASSERT_EQ(parse_text(std::string("<vbox_job>") + row.body +
                         "<heartbeat_filename>hb</heartbeat_filename>"
                         "</vbox_job>"),
              0);
    ASSERT_FALSE(messages().empty());
    // Only the first line is compared here, so a row may log more than one. The check at the end
    // of the test pins the exact count for a number element.
    EXPECT_EQ(messages()[0], std::string("VBOX_JOB::parse(): ") + row.line);
    // Each field named in a row must still hold its default. The whole set is checked for each
    // row, so a value stored in the wrong field shows up as well.
    EXPECT_EQ(job.memory_size_mb, 0);
    EXPECT_EQ(job.job_duration, 0);
    EXPECT_EQ(job.pf_guest_port, 0);
    EXPECT_EQ(job.pf_host_port, 0);
    EXPECT_FALSE(job.enable_network);
    EXPECT_EQ(job.heartbeat_filename, "hb");  // parsing went on
  }
  // A number element's own end tag is not reported a second time.
  job.set_defaults();
  // If the parser gave up on the element right after the bad number, "</memory_size_mb>" would
  // turn up next as unexpected text and make a second line.
  ASSERT_EQ(parse_text("<vbox_job><memory_size_mb>lots</memory_size_mb>"
                       "</vbox_job>"),
            0);
  EXPECT_EQ(messages().size(), 1u) << log;
}

// NaN would count as a duration already reached, a negative one as used
// up: times and sizes that are not finite or are negative keep the default.
TEST_F(VBOX_JOB_TEST, TimesThatAreNotFiniteOrNegativeAreRefused) {
  struct ROW {
    const char* element;
    const char* value;
    const char* shown;  // as the line prints it; "" = accepted
    // A pointer to member lets one loop check a different field of the job in each row.
    double VBOX_JOB::*field;
    double kept;
  };
  // The line prints the converted number and not the text of the file: "-infinity" is shown as
  // "-inf" and "NAN" as "nan". Zero is valid and is stored, so the heartbeat interval goes from
  // its default of 600 to 0, while a refused value leaves the 600 in place.
  const ROW rows[] = {
      {"job_duration", "nan", "nan", &VBOX_JOB::job_duration, 0},
      {"job_duration", "-nan", "-nan", &VBOX_JOB::job_duration, 0},
      {"job_duration", "inf", "inf", &VBOX_JOB::job_duration, 0},
      {"job_duration", "-1", "-1", &VBOX_JOB::job_duration, 0},
      {"minimum_checkpoint_interval", "-infinity", "-inf",
       &VBOX_JOB::minimum_checkpoint_interval, 600},
      {"minimum_heartbeat_interval", "-0.5", "-0.5",
       &VBOX_JOB::minimum_heartbeat_interval, 600},
      {"memory_size_mb", "NAN", "nan", &VBOX_JOB::memory_size_mb, 0},
      {"job_duration", "0", "", &VBOX_JOB::job_duration, 0},
      {"job_duration", "1e308", "", &VBOX_JOB::job_duration, 1e308},
      {"minimum_heartbeat_interval", "0", "",
       &VBOX_JOB::minimum_heartbeat_interval, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.element) + " " + row.value);
    job.set_defaults();
    ASSERT_EQ(parse_text(std::string("<vbox_job><") + row.element + ">" +
                         row.value + "</" + row.element + "></vbox_job>"),
              0);
    EXPECT_EQ(job.*row.field, row.kept);
    if (row.shown[0]) {
      // The second character of the value picks the expected reason: '1' in "-1" and '0' in "-0.5"
      // mean negative, and the other refused rows are not finite. "-infinity" is both and is
      // reported as not finite. A new negative row such as "-2" would need this condition
      // extended.
      EXPECT_EQ(messages(), std::vector<std::string>{
                                std::string("VBOX_JOB::parse(): <") +
                                row.element + "> " + row.shown + " refused (" +
                                (row.value[1] == '1' || row.value[1] == '0'
                                     ? "negative"
                                     : "not a finite number") +
                                "); left out"});
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST_F(VBOX_JOB_TEST, WebApplicationPortOutsideThePortRangeCountsAsNone) {
  struct ROW {
    const char* element;
    int value;
    int32_t VBOX_JOB::*field;
    int32_t kept;
  };
  // The valid range is 1 to 65535 with both ends included. The values refused lie below and above
  // it, one of them just past the end at 65536.
  const ROW rows[] = {
      {"pf_guest_port", -5, &VBOX_JOB::pf_guest_port, 0},
      {"pf_guest_port", 65536, &VBOX_JOB::pf_guest_port, 0},
      {"pf_host_port", 99999, &VBOX_JOB::pf_host_port, 0},
      {"pf_host_port", 65535, &VBOX_JOB::pf_host_port, 65535},
      {"pf_guest_port", 1, &VBOX_JOB::pf_guest_port, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.element) + " " + std::to_string(row.value));
    job.set_defaults();
    // Starting from 7 shows that a refused port is set to 0, meaning no port. That differs from
    // text that is not an integer, which is left out without touching the field.
    job.*row.field = 7;
    const std::string value = std::to_string(row.value);
    ASSERT_EQ(parse_text(std::string("<vbox_job><") + row.element + ">" +
                         value + "</" + row.element + "></vbox_job>"),
              0);
    EXPECT_EQ(job.*row.field, row.kept);
    if (row.kept == 0) {
      EXPECT_EQ(messages(),
                std::vector<std::string>{std::string("VBOX_JOB::parse(): <") +
                                         row.element + "> " + value +
                                         " refused (outside 1..65535); counts "
                                         "as no port"});
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST_F(VBOX_JOB_TEST, CopyToSharedTakesOnlyPlainNames) {
  // A slash anywhere refuses a name, and so does being empty or exactly "." or "..". Dots inside a
  // longer name do no harm, which is why "..hidden" and "a..b" are among the kept ones.
  const char* refused[] = {
      "/etc/hostname", "../secret", "sub/file", ".", "..", "", "a/", "/"};
  const char* kept[] = {"input.dat", "..hidden", "a..b", "params & more"};
  std::string body = "<vbox_job>";
  for (const char* name : refused) {
    body += std::string("<copy_to_shared>") + name + "</copy_to_shared>";
  }
  for (const char* name : kept) {
    std::string text = name;
    // The ampersand must be escaped to be valid XML. The job is expected to hold the decoded name,
    // so `kept` keeps the plain form.
    if (text == "params & more") text = "params &amp; more";
    body += "<copy_to_shared>" + text + "</copy_to_shared>";
  }
  ASSERT_EQ(parse_text(body + "</vbox_job>"), 0);
  EXPECT_EQ(job.copy_to_shared,
            std::vector<std::string>(std::begin(kept), std::end(kept)));
  // Refusals are logged in file order, one for each bad name, and the empty name appears as ''. A
  // refused entry does not stop the ones after it from being taken.
  std::vector<std::string> want;
  for (const char* name : refused) {
    want.push_back(std::string("VBOX_JOB::parse(): <copy_to_shared> '") + name +
                   "' refused (not a plain file name of the slot); left out");
  }
  EXPECT_EQ(messages(), want);
}

// VirtualBox refuses a second rule on a host port, and that refusal would
// stop VM creation: the later forward goes, the earlier one stays.
TEST_F(VBOX_JOB_TEST, ForwardRepeatingAHostPortIsLeftOut) {
  // The first forward covers host ports 8080 to 8082. The single 8081 clashes and goes. The range
  // 8082 to 8083 loses only its first port, so 8083 to guest port 91 remains. The last one repeats
  // 8080 and goes although it is marked is_remote, so that flag does not make it a separate rule.
  ASSERT_EQ(parse_text("<vbox_job>"
                       "<port_forward><host_port>8080</host_port>"
                       "<guest_port>80</guest_port><nports>3</nports>"
                       "</port_forward>"
                       "<port_forward><host_port>8081</host_port>"
                       "<guest_port>22</guest_port></port_forward>"
                       "<port_forward><host_port>8082</host_port>"
                       "<guest_port>90</guest_port><nports>2</nports>"
                       "</port_forward>"
                       "<port_forward><is_remote/><host_port>8080</host_port>"
                       "<guest_port>80</guest_port></port_forward>"
                       "</vbox_job>"),
            0);
  struct WANT {
    int host, guest;
  };
  const WANT want[] = {{8080, 80}, {8081, 81}, {8082, 82}, {8083, 91}};
  ASSERT_EQ(job.port_forwards.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(job.port_forwards[i].host_port, want[i].host);
    EXPECT_EQ(job.port_forwards[i].guest_port, want[i].guest);
  }
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "VBOX_JOB::parse(): forward of host port 8081 to guest port 22 "
                "left out: the forward of host port 8081 to guest port 81 "
                "comes first",
                "VBOX_JOB::parse(): forward of host port 8082 to guest port 90 "
                "left out: the forward of host port 8082 to guest port 82 "
                "comes first",
                "VBOX_JOB::parse(): forward of host port 8080 to guest port 80 "
                "left out: the forward of host port 8080 to guest port 80 "
                "comes first"}));

  // A whole range over an earlier one: a few lines, then a count.
  job.set_defaults();
  // Written twice, this covers host ports 1000 to 1099 two times, so all 100 forwards of the
  // second copy are repeats. The first 8 get a line each and the ninth line counts the rest: 100 -
  // 8 = 92.
  const std::string range =
      "<port_forward><host_port>1000</host_port><guest_port>1</guest_port>"
      "<nports>100</nports></port_forward>";
  ASSERT_EQ(parse_text("<vbox_job>" + range + range + "</vbox_job>"), 0);
  EXPECT_EQ(job.port_forwards.size(), 100u);
  ASSERT_EQ(messages().size(), 9u);
  EXPECT_EQ(messages()[8],
            "VBOX_JOB::parse(): 92 more forwards from host port 1000 repeat "
            "earlier host ports; left out");
}

// Every range counts, together; a repeated host port is left out before
// the count, since it takes no rule of its own.
TEST_F(VBOX_JOB_TEST, ForwardedHostPortsAreBounded) {
  auto forward = [](int host, int nports) {
    return "<port_forward><host_port>" + std::to_string(host) +
           "</host_port><guest_port>1</guest_port><nports>" +
           std::to_string(nports) + "</nports></port_forward>";
  };
  // Without nports a forward takes one host port, so this adds exactly 1 to the total.
  const std::string one =
      "<port_forward><host_port>5000</host_port><guest_port>22</guest_port>"
      "</port_forward>";
  // The sums sit on both sides of the bound: 200 + 55 + 1 = 256 is accepted and 200 + 56 + 1 = 257
  // is refused. Two identical ranges of 256 also come to 256, because the second one only repeats
  // host ports.
  struct ROW {
    const char* name;
    std::string forwards;
    size_t count;  // host ports forwarded; refused above the bound
  } rows[] = {
      {"one range of every port", forward(1, 65535), 65535},
      {"ranges at the bound", forward(1000, 200) + forward(3000, 55) + one,
       256},
      {"one port past the bound", forward(1000, 200) + forward(3000, 56) + one,
       257},
      {"an overlap is no second rule", forward(1000, 256) + forward(1000, 256),
       256},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    job.set_defaults();
    why.clear();
    const int r = parse_text("<vbox_job>" + row.forwards + "</vbox_job>");
    // The list is checked for refused files too: the bound is applied after the forwards have been
    // expanded, so a job that failed with -112 still holds more of them than allowed.
    EXPECT_EQ(job.port_forwards.size(), row.count);
    // The rows and the message text below assume a bound of 256, so a change to kMaxForwardedPorts
    // needs both of them adjusted.
    if (row.count <= static_cast<size_t>(kMaxForwardedPorts)) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(why, "");
      continue;
    }
    EXPECT_EQ(r, -112);
    EXPECT_EQ(why, "Job file forwards " + std::to_string(row.count) +
                       " host ports (every <port_forward> range together); "
                       "at most 256 are allowed");
  }
}

TEST_F(VBOX_JOB_TEST, JobFileThatIsNoRegularFileIsNotRead) {
  // A FIFO is a good probe because a plain open for reading blocks until a writer appears. No
  // writer exists here, so a parser that opened it that way would hang the test instead of failing
  // it.
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  struct ROW {
    const char* setup;  // how vbox_job.xml reaches the FIFO
  };
  const ROW rows[] = {{"fifo itself"}, {"soft link"}, {"symbolic link"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.setup);
    // The name must be free before each setup, since mkfifo() and symlink() fail on an existing
    // one and write_file() would otherwise meet the FIFO of the row before. The result is not
    // checked because nothing is there on the first pass.
    unlink("vbox_job.xml");
    const std::string setup = row.setup;
    if (setup == "fifo itself") {
      ASSERT_EQ(mkfifo("vbox_job.xml", 0644), 0);
    } else if (setup == "soft link") {
      write_file("vbox_job.xml", "<soft_link>fifo</soft_link>\n");
    } else {
      ASSERT_EQ(symlink("fifo", "vbox_job.xml"), 0);
    }
    job.set_defaults();
    EXPECT_EQ(parse_file(), -108);
    // A soft link is a text file that names another, and the reason gives the file it leads to. A
    // symbolic link is resolved by the system, so there the reason keeps the name of the link.
    const std::string shown =
        setup == "soft link" ? slot + "/fifo" : slot + "/vbox_job.xml";
    EXPECT_EQ(why, "Job file " + shown + " can't be read: not a regular file");
  }
  unlink("vbox_job.xml");
  EXPECT_EQ(parse_path("/dev/null"), -108);
  EXPECT_EQ(why, "Job file /dev/null can't be read: not a regular file");
}

// The checker gets the problems with their lines, and nothing is logged.
TEST_F(VBOX_JOB_TEST, NotesTakeTheProblemsWithTheirLines) {
  write_file("vbox_job.xml",
             "<vbox_job>\n"
             "<memory_sise_mb>1024</memory_sise_mb>\n"
             "<os_name>Linux26</os_name>\n"
             "just words<port_forward>\n<guest_port>80</guest_port>\n"
             "</port_forward>\n"
             "</vbox_job>\n");
  JOB_FILE_NOTES notes;
  // parse_file() passes no notes, so this test calls parse() itself and needs its own capture to
  // prove that stderr stays empty.
  STDERR_CAPTURE capture;
  ASSERT_EQ(job.parse(&why, &notes), 0);
  EXPECT_EQ(capture.stop(), "");
  struct WANT {
    int line;
    bool error;
    const char* text;
  };
  // Stray text is marked as no error, while an unknown element and an incomplete forward are
  // errors, though parse() returns 0 for all three.
  const WANT want[] = {
      {2, true,
       "unknown element <memory_sise_mb> (closest known name "
       "<memory_size_mb>); left out"},
      {4, false, "unexpected text just words"},
      {6, true, "unspecified host port"},
  };
  ASSERT_EQ(notes.problems.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(notes.problems[i].line, want[i].line);
    EXPECT_EQ(notes.problems[i].error, want[i].error);
    EXPECT_EQ(notes.problems[i].text, want[i].text);
  }
  EXPECT_EQ(notes.lines["os_name"], 3);
  EXPECT_EQ(notes.lines["port_forward"], 4);
}

// An element in the wrong place, one inside a value and anything after the
// root: one line each, the same in the log of a task and in the checker's
// notes, and the reading goes on as for an unknown element.
TEST_F(VBOX_JOB_TEST, ElementsOutOfPlaceAreNamedWithWhereTheyBelong) {
  const std::string forward =
      "<port_forward><host_port>8080</host_port><guest_port>80</guest_port>";
  struct ROW {
    std::string body;   // lines 2 and 3 of the file, inside the root
    std::string after;  // after the root's end tag, from line 5
    const char* where;  // the line's prefix in the log
    int line;
    bool error;
    const char* text;
    size_t forwards;  // kept
  };
  const char* in_job = "VBOX_JOB::parse(): ";
  const char* in_forward = "VBOX_PORT_FORWARD::parse(): ";
  // When an element stands inside one that holds a value, both are dropped, so the outer field
  // keeps its default as well. A misplaced element inside a port_forward costs only itself: the
  // forward has both ports already and is kept, which is why those rows expect 1. Trailing text is
  // reported without the comment beside it.
  const ROW rows[] = {
      {"\n<guest_port>80</guest_port>", "", in_job, 3, true,
       "<guest_port> belongs inside <port_forward>, not <vbox_job>; left out",
       0},
      {"\n<is_remote/>", "", in_job, 3, true,
       "<is_remote> belongs inside <port_forward>, not <vbox_job>; left out",
       0},
      {"\n<vbox_job></vbox_job>", "", in_job, 3, true,
       "<vbox_job> is the root element and stands only once, not inside "
       "<vbox_job>; left out",
       0},
      {"<enable_shared_directory>\n<copy_to_shared>a</copy_to_shared>"
       "</enable_shared_directory>",
       "", in_job, 3, true,
       "<copy_to_shared> stands inside <enable_shared_directory>, which holds "
       "0 or 1, not elements; both left out",
       0},
      {"<enable_network>\n<enable_pemu/></enable_network>", "", in_job, 3, true,
       "<enable_pemu> stands inside <enable_network>, which holds 0 or 1, not "
       "elements; both left out",
       0},
      {"<enable_network>\n<></enable_network>", "", in_job, 3, true,
       "<> stands inside <enable_network>, which holds 0 or 1, not elements; "
       "both left out",
       0},
      {"<memory_size_mb>\n<job_duration>5</job_duration></memory_size_mb>", "",
       in_job, 3, true,
       "<job_duration> stands inside <memory_size_mb>, which holds a number, "
       "not elements; both left out",
       0},
      {"<os_name>\n<b>x</b></os_name>", "", in_job, 3, true,
       "<b> stands inside <os_name>, which holds text, not elements; both left "
       "out",
       0},
      {forward + "\n<os_name>x</os_name></port_forward>", "", in_forward, 3,
       true,
       "<os_name> belongs inside <vbox_job>, not <port_forward>; left out", 1},
      {forward + "\n<port_forward/></port_forward>", "", in_forward, 3, true,
       "<port_forward> belongs inside <vbox_job>, not <port_forward>; left out",
       1},
      {"", "<os_name>x</os_name>", in_job, 5, true,
       "<os_name> after </vbox_job>; it and all that follows are left out", 0},
      {"", "</vbox_job>", in_job, 5, true,
       "</vbox_job> after </vbox_job>; it and all that follows are left out",
       0},
      {"", "stray words <!-- on its line -->", in_job, 5, false,
       "text after </vbox_job> ignored: stray words", 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.body + row.after);
    const std::string xml = "<vbox_job>\n" + row.body +
                            "\n<enable_tolv_dataformat/>\n</vbox_job>\n" +
                            row.after + "\n<!-- end -->\n";
    job.set_defaults();
    ASSERT_EQ(parse_text(xml), 0);
    EXPECT_EQ(messages(),
              std::vector<std::string>{row.where + std::string(row.text)});
    EXPECT_TRUE(job.enable_tolv_dataformat);  // reading went on
    EXPECT_EQ(job.port_forwards.size(), row.forwards);
    EXPECT_TRUE(job.copy_to_shared.empty());
    EXPECT_FALSE(job.enable_shared_directory || job.enable_network ||
                 job.enable_pemu || job.memory_size_mb || job.job_duration);
    EXPECT_EQ(job.os_name, "");

    // The file written by parse_text() is still in place and is read a second time from a reset
    // job, now with notes, so both ways of reporting are held to the same text.
    job.set_defaults();
    JOB_FILE_NOTES notes;
    ASSERT_EQ(job.parse(&why, &notes), 0);
    ASSERT_EQ(notes.problems.size(), 1u);
    EXPECT_EQ(notes.problems[0].line, row.line);
    EXPECT_EQ(notes.problems[0].error, row.error);
    EXPECT_EQ(notes.problems[0].text, row.text);
  }
  // A comment and white space after the root are no content.
  ASSERT_EQ(parse_text("<vbox_job/>\n<!-- made by hand -->\n\n"), 0);
  EXPECT_EQ(log, "");
}

TEST_F(VBOX_JOB_TEST, PortForwardWithoutBothPortsIsDropped) {
  struct ROW {
    const char* body;
    const char* reason;
  };
  // A port that was not given has no default to fall back on, and giving nports does not make up
  // for it. The file as a whole still parses with 0.
  const ROW rows[] = {
      {"<guest_port>80</guest_port>",
       "VBOX_PORT_FORWARD::parse(): unspecified host port"},
      {"<host_port>8080</host_port><nports>2</nports>",
       "VBOX_PORT_FORWARD::parse(): unspecified guest port"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.body);
    job.set_defaults();
    ASSERT_EQ(parse_text(std::string("<vbox_job><port_forward>") + row.body +
                         "</port_forward></vbox_job>"),
              0);
    EXPECT_TRUE(job.port_forwards.empty());
    EXPECT_EQ(messages(), std::vector<std::string>{row.reason});
  }
}

TEST_F(VBOX_JOB_TEST, PortForwardEdgeCases) {
  // The unknown element is logged as it is met and the count is judged once the forward is
  // complete, so the line about <speed> comes first. It does not decide the forward's fate; the
  // negative nports does.
  ASSERT_EQ(parse_text("<vbox_job><port_forward><host_port>10</host_port>"
                       "<guest_port>20</guest_port><nports>-2</nports>"
                       "<speed>9</speed></port_forward></vbox_job>"),
            0);
  EXPECT_TRUE(job.port_forwards.empty());  // a negative count adds nothing
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "VBOX_PORT_FORWARD::parse(): unknown element "
                            "<speed> (a forward holds host_port, guest_port, "
                            "nports and is_remote); left out",
                            "VBOX_PORT_FORWARD::parse(): nports outside "
                            "0..65535 (host port 10, guest port 20, nports "
                            "-2); forward left out"}));
}

// Forwards that would leave the port range are dropped with their reason
// before any expansion, so a huge nports costs nothing and no sum overflows.
TEST_F(VBOX_JOB_TEST, PortForwardOutsideThePortRangeIsDropped) {
  struct ROW {
    int64_t host, guest, nports;
    size_t entries;      // forwards kept
    const char* reason;  // the log line's reason, or "" for none
  };
  // The last port of a range is first + nports - 1: 65534 with 3 ends on 65536 and is dropped,
  // 65533 with 3 ends on 65535 and is kept, and so does 65280 with 256. nports 0 means a single
  // forward. In the first row, adding the count to the host port would overflow a 32-bit integer,
  // so the count has to be checked before the sum.
  const ROW rows[] = {
      {8080, 80, 2147483647, 0, "nports outside 0..65535"},
      {2147483647, 80, 3, 0, "host port outside 1..65535"},
      {-5, 80, 0, 0, "host port outside 1..65535"},
      {80, 65536, 0, 0, "guest port outside 1..65535"},
      {65534, 80, 3, 0, "host ports would pass 65535"},
      {80, 65534, 3, 0, "guest ports would pass 65535"},
      {65533, 65533, 3, 3, ""},      // ends on 65535
      {65280, 65280, 256, 256, ""},  // the most ports, up to 65535
      {65535, 65535, 0, 1, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::to_string(row.host) + " " + std::to_string(row.guest) +
                 " " + std::to_string(row.nports));
    job.set_defaults();
    ASSERT_EQ(parse_text("<vbox_job><port_forward><host_port>" +
                         std::to_string(row.host) + "</host_port><guest_port>" +
                         std::to_string(row.guest) + "</guest_port><nports>" +
                         std::to_string(row.nports) +
                         "</nports></port_forward></vbox_job>"),
              0);
    EXPECT_EQ(job.port_forwards.size(), row.entries);
    if (row.reason[0]) {
      ASSERT_EQ(messages().size(), 1u);
      // rfind() with position 0 can match only at the very start, so this tests for a prefix. The
      // numbers in the parentheses after the reason are not compared.
      EXPECT_EQ(
          messages()[0].rfind(
              std::string("VBOX_PORT_FORWARD::parse(): ") + row.reason + " (",
              0),
          0u)
          << log;
    } else {
      EXPECT_EQ(log, "");
      ASSERT_FALSE(job.port_forwards.empty());
      // This holds because each accepted row was chosen to end on 65535 on both sides; a new
      // accepted row has to do the same.
      EXPECT_EQ(job.port_forwards.back().host_port, 65535);
      EXPECT_EQ(job.port_forwards.back().guest_port, 65535);
    }
  }
}

TEST_F(VBOX_JOB_TEST, JobFileReachedThroughSoftLink) {
  // The soft link here is an ordinary file whose content names the real job file, not a link of
  // the file system.
  write_file("real_job.xml", "<vbox_job><os_name>Other</os_name></vbox_job>");
  write_file("vbox_job.xml", "<soft_link>real_job.xml</soft_link>\n");
  ASSERT_EQ(parse_file(), 0);
  EXPECT_EQ(job.os_name, "Other");

  job.set_defaults();
  ASSERT_EQ(unlink("vbox_job.xml"), 0);
  write_file("vbox_job.xml", "<soft_link>missing.xml</soft_link>\n");
  // The line in the log names the missing target and not vbox_job.xml, which does exist and was
  // read.
  EXPECT_EQ(parse_file(), -108);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"VBOX_JOB::parse(): can't open job file "
                                     "missing.xml"});
}

TEST_F(VBOX_JOB_TEST, SetDefaultsEmptiesTheLists) {
  copy_fixture("vbox_job_full.xml", "vbox_job.xml");
  // The full fixture leaves both lists filled, with four forwards and two upload files, so the
  // checks below can't pass on lists that were empty anyway. The tests that loop over rows depend
  // on this reset to keep entries from piling up.
  ASSERT_EQ(parse_file(), 0);
  job.set_defaults();
  EXPECT_TRUE(job.port_forwards.empty());
  EXPECT_TRUE(job.intermediate_upload_files.empty());
  EXPECT_EQ(job.vm_disk_controller_type, "ide");
  EXPECT_EQ(job.minimum_heartbeat_interval, 600);
}
