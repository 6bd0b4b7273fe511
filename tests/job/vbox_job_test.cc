#include "job/vbox_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/slot_dir.h"

namespace {

class VboxJobTest : public SLOT_DIR_TEST {
 protected:
  // Parses `xml` written as vbox_job.xml; the log goes to `log`.
  int parse_text(const std::string& xml) {
    write_file("vbox_job.xml", xml);
    return parse_file();
  }
  int parse_file() {
    STDERR_CAPTURE capture;
    int r = job.parse(&why);
    log = capture.stop();
    return r;
  }
  // The log lines without their time and pid prefix.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(pos, end - pos);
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

TEST_F(VboxJobTest, EmptyRootGivesTheDefaults) {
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

TEST_F(VboxJobTest, FullFixtureSetsEveryField) {
  copy_fixture("vbox_job_full.xml", "vbox_job.xml");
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
  EXPECT_EQ(job.pf_guest_port, 80);
  EXPECT_EQ(job.pf_host_port, 8080);  // written as 0x1F90
  EXPECT_EQ(job.copy_to_shared,
            (std::vector<std::string>{"input.dat", "params & more.txt"}));
  EXPECT_EQ(job.trickle_trigger_files, std::vector<std::string>{"trickle_a"});
  ASSERT_EQ(job.intermediate_upload_files.size(), 2u);
  EXPECT_EQ(job.intermediate_upload_files[1].file, "partial_2.tgz");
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
  ASSERT_EQ(job.port_forwards.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(job.port_forwards[i].host_port, want[i].host);
    EXPECT_EQ(job.port_forwards[i].guest_port, want[i].guest);
    EXPECT_EQ(job.port_forwards[i].is_remote, want[i].remote);
    EXPECT_EQ(job.port_forwards[i].nports, 0);
  }
}

TEST_F(VboxJobTest, SelfClosingRootGivesTheDefaults) {
  const char* rows[] = {"<vbox_job/>",
                        "<?xml version=\"1.0\"?>\n<vbox_job/>\n"};
  for (const char* xml : rows) {
    SCOPED_TRACE(xml);
    job.set_defaults();
    job.os_name = "set before";
    ASSERT_EQ(parse_text(xml), 0);
    EXPECT_EQ(job.os_name, "set before");  // nothing read, nothing changed
    EXPECT_EQ(job.vm_disk_controller_type, "ide");
    EXPECT_EQ(job.minimum_checkpoint_interval, 600);
    EXPECT_TRUE(job.port_forwards.empty());
    EXPECT_EQ(log, "");
  }
}

TEST_F(VboxJobTest, FailuresGiveTheirNumbersAndReasons) {
  ASSERT_EQ(parse_file(), -108);  // no vbox_job.xml at all
  EXPECT_EQ(messages(),
            std::vector<std::string>{"VBOX_JOB::parse(): can't open job file "
                                     "vbox_job.xml"});
  EXPECT_EQ(why, "Job file " + slot + "/vbox_job.xml is missing");

  ASSERT_EQ(mkdir("vbox_job.xml", 0755), 0);
  EXPECT_EQ(parse_file(), -108);
  EXPECT_EQ(why,
            "Job file " + slot + "/vbox_job.xml can't be read: Is a directory");
  ASSERT_EQ(rmdir("vbox_job.xml"), 0);

  const std::string not_xml =
      "Job file is not XML: it does not begin with an element";
  struct ROW {
    std::string xml;
    std::string reason;
  };
  const ROW rows[] = {
      {"<other></other>",
       "Job file has the root element <other> instead of <vbox_job>"},
      {"<?xml version=\"1.0\"?><vbox_jobs/>",
       "Job file has the root element <vbox_jobs/> instead of <vbox_job>"},
      {"", not_xml},
      {"\xef\xbb\xbf<vbox_job></vbox_job>", not_xml},  // text before the root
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
    why.clear();
    EXPECT_EQ(parse_text(row.xml), -112);
    EXPECT_EQ(why, row.reason);
  }
}

TEST_F(VboxJobTest, CutFileKeepsWhatWasRead) {
  EXPECT_EQ(parse_text("<vbox_job><memory_size_mb>512</memory_size_mb>"
                       "<copy_to_shared>a</copy_to_shared><enable_net"),
            -112);
  EXPECT_EQ(job.memory_size_mb, 512);
  EXPECT_EQ(job.copy_to_shared, std::vector<std::string>{"a"});
}

TEST_F(VboxJobTest, FlagForms) {
  struct ROW {
    const char* body;
    bool value;
  };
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
    job.enable_network = !row.value;
    ASSERT_EQ(parse_text(std::string("<vbox_job>") + row.body + "</vbox_job>"),
              0);
    EXPECT_EQ(job.enable_network, row.value);
  }
}

TEST_F(VboxJobTest, UnknownElementIsReportedThreeTimes) {
  ASSERT_EQ(parse_text("<vbox_job><colour>blue</colour></vbox_job>"), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "VBOX_JOB::parse(): unexpected text colour",
                            "VBOX_JOB::parse(): unexpected text blue",
                            "VBOX_JOB::parse(): unexpected text /colour"}));
}

TEST_F(VboxJobTest, ValueThatDoesNotConvertIsNotStored) {
  ASSERT_EQ(parse_text("<vbox_job><memory_size_mb>lots</memory_size_mb>"
                       "<os_name>Debian</os_name></vbox_job>"),
            0);
  EXPECT_EQ(job.memory_size_mb, 0);
  EXPECT_EQ(job.os_name, "Debian");  // parsing went on
  std::vector<std::string> lines = messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "VBOX_JOB::parse(): unexpected text memory_size_mb");
}

TEST_F(VboxJobTest, PortForwardWithoutBothPortsIsDropped) {
  struct ROW {
    const char* body;
    const char* reason;
  };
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

TEST_F(VboxJobTest, PortForwardEdgeCases) {
  ASSERT_EQ(parse_text("<vbox_job><port_forward><host_port>10</host_port>"
                       "<guest_port>20</guest_port><nports>-2</nports>"
                       "<speed>9</speed></port_forward></vbox_job>"),
            0);
  EXPECT_TRUE(job.port_forwards.empty());  // a negative count adds nothing
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "VBOX_PORT_FORWARD::parse(): unexpected text speed",
                            "VBOX_PORT_FORWARD::parse(): unexpected text 9",
                            "VBOX_PORT_FORWARD::parse(): unexpected text "
                            "/speed",
                            "VBOX_PORT_FORWARD::parse(): nports outside "
                            "0..65535 (host port 10, guest port 20, nports "
                            "-2); forward left out"}));
}

// Forwards that would leave the port range are dropped with their reason
// before any expansion, so a huge nports costs nothing and no sum overflows.
TEST_F(VboxJobTest, PortForwardOutsideThePortRangeIsDropped) {
  struct ROW {
    int64_t host, guest, nports;
    size_t entries;      // forwards kept
    const char* reason;  // the log line's reason, or "" for none
  };
  const ROW rows[] = {
      {8080, 80, 2147483647, 0, "nports outside 0..65535"},
      {2147483647, 80, 3, 0, "host port outside 1..65535"},
      {-5, 80, 0, 0, "host port outside 1..65535"},
      {80, 65536, 0, 0, "guest port outside 1..65535"},
      {65534, 80, 3, 0, "host ports would pass 65535"},
      {80, 65534, 3, 0, "guest ports would pass 65535"},
      {65533, 65533, 3, 3, ""},  // ends on 65535
      {1, 1, 65535, 65535, ""},  // every port once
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
      EXPECT_EQ(
          messages()[0].rfind(
              std::string("VBOX_PORT_FORWARD::parse(): ") + row.reason + " (",
              0),
          0u)
          << log;
    } else {
      EXPECT_EQ(log, "");
      ASSERT_FALSE(job.port_forwards.empty());
      EXPECT_EQ(job.port_forwards.back().host_port, 65535);
      EXPECT_EQ(job.port_forwards.back().guest_port, 65535);
    }
  }
}

TEST_F(VboxJobTest, JobFileReachedThroughSoftLink) {
  write_file("real_job.xml", "<vbox_job><os_name>Other</os_name></vbox_job>");
  write_file("vbox_job.xml", "<soft_link>real_job.xml</soft_link>\n");
  ASSERT_EQ(parse_file(), 0);
  EXPECT_EQ(job.os_name, "Other");

  job.set_defaults();
  ASSERT_EQ(unlink("vbox_job.xml"), 0);
  write_file("vbox_job.xml", "<soft_link>missing.xml</soft_link>\n");
  EXPECT_EQ(parse_file(), -108);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"VBOX_JOB::parse(): can't open job file "
                                     "missing.xml"});
}

TEST_F(VboxJobTest, SetDefaultsEmptiesTheLists) {
  copy_fixture("vbox_job_full.xml", "vbox_job.xml");
  ASSERT_EQ(parse_file(), 0);
  job.set_defaults();
  EXPECT_TRUE(job.port_forwards.empty());
  EXPECT_TRUE(job.intermediate_upload_files.empty());
  EXPECT_EQ(job.vm_disk_controller_type, "ide");
  EXPECT_EQ(job.minimum_heartbeat_interval, 600);
}
