/*
 * Tests how the init data record is parsed, written, copied and turned into the text given to the
 * guest, using one rich XML fixture. SetUp copies that fixture into the slot directory and parses
 * it into the shared `data`, so each test starts from a filled record and is free to change it.
 * Whole records are compared through their written text, which covers many fields at once. Two
 * small scanners read element names and nesting straight from the text, so those checks do not
 * lean on the parser being tested.
 */
#include "initdata/init_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/initdata/record_text.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/text.h"

namespace {

// The names of the top-level elements of written init data, in order.
// Nested records are indented; the raw project preferences are passed over.
std::vector<std::string> top_level_elements(const std::string& text) {
  std::vector<std::string> names;
  bool in_preferences = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline still counts; `pos` then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The preferences are raw project text whose own lines may be unindented, such as <max_jobs>
    // in the fixture, and would pass for top-level elements. Only a line that is exactly the
    // closing tag ends the skipping.
    if (in_preferences) {
      in_preferences = line != "</project_preferences>";
      continue;
    }
    // An indented line starts with a space and so fails the '<' test, which is how nested records
    // drop out. The root element is not indented and comes first in the result.
    if (line.size() < 2 || line[0] != '<' || line[1] == '/') continue;
    // The name ends before the first '>', '/' or space. In "<slot>3</slot>" the '>' is at index 5,
    // so 4 characters are taken from index 1.
    names.push_back(line.substr(1, line.find_first_of(">/ ") - 1));
    in_preferences = names.back() == "project_preferences";
  }
  return names;
}

// Every element of `text` as its path from the root ("a/b/c").
std::set<std::string> element_paths(const std::string& text) {
  std::set<std::string> paths;
  // The names of the elements still open, outermost first. For "<a><b/><c>1</c></a>" the paths are
  // a, a/b and a/c. Because the result is a set, a repeated element counts once.
  std::vector<std::string> open;
  for (size_t lt = text.find('<'); lt != std::string::npos;
       lt = text.find('<', lt + 1)) {
    if (text.compare(lt, 4, "<!--") == 0) continue;
    size_t gt = text.find('>', lt);
    if (gt == std::string::npos) break;
    std::string tag = text.substr(lt + 1, gt - lt - 1);
    if (tag[0] == '/') {
      if (!open.empty()) open.pop_back();
      continue;
    }
    // An empty element such as <b/> has no closing tag to pop it, so it must not stay on the
    // stack; otherwise later siblings would appear as its children.
    bool empty = tag.back() == '/';
    std::string name = tag.substr(0, tag.find_first_of(" /"));
    std::string path;
    for (const std::string& o : open) path += o + "/";
    paths.insert(path + name);
    if (!empty) open.push_back(name);
  }
  return paths;
}

// Tests on the record read from the rich fixture.
class INIT_DATA_FIXTURE_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    copy_fixture("init_data_full.xml", "init_data.xml");
    // A failed ASSERT in SetUp keeps the test body from running, so no test works on a record that
    // was only partly read. The empty log also shows that the parser accepts the whole fixture
    // without a message.
    ASSERT_EQ(parse_file("init_data.xml", data), 0) << log;
    EXPECT_EQ(log, "");
  }

  // Returns the parser's result, or 1 when the file cannot be opened. Standard error is captured
  // only around the parse, and the text replaces the previous `log`, so a test that parses twice
  // sees the second run's messages alone.
  int parse_file(const char* path, INIT_DATA& into) {
    FILE* f = fopen(path, "r");
    if (!f) return 1;
    STDERR_CAPTURE capture;
    int result = parse_init_data_file(f, into);
    log = capture.stop();
    fclose(f);
    return result;
  }

  INIT_DATA data;
  std::string log;
};

}  // namespace

TEST_F(INIT_DATA_FIXTURE_TEST, ReadsTheRecordsOwnFields) {
  EXPECT_EQ(data.major_version, 7);
  EXPECT_EQ(data.app_version, 2612);
  EXPECT_STREQ(data.app_name, "vm_runner");
  EXPECT_STREQ(data.acct_mgr_url, "https://manager.example.net/");
  EXPECT_EQ(data.hostid, 987654);
  EXPECT_STREQ(data.user_name, "Ann & Bob <ab>");
  // The byte 0xC9 before 'q' is not valid UTF-8, so this pins that such a byte reaches the record
  // unchanged. The hex escape ends at 'q', which is no hex digit.
  EXPECT_STREQ(data.team_name, "\xC9quipe & Co");
  EXPECT_STREQ(data.orvik_dir, "/var/lib/orvik");
  EXPECT_STREQ(data.result_name, "wu_2015_06_01_1234_0");
  EXPECT_EQ(data.shm_key, -1);
  EXPECT_EQ(data.slot, 3);
  EXPECT_EQ(data.client_pid, 31337);
  EXPECT_EQ(data.wu_cpu_time, 1234.5);
  EXPECT_EQ(data.starting_elapsed_time, 2345.25);
  EXPECT_TRUE(data.using_sandbox);
  EXPECT_TRUE(data.vbox_window);
  EXPECT_EQ(data.host_expavg_credit, 12.0625);
  EXPECT_EQ(data.checkpoint_period, 600);
  EXPECT_EQ(data.fraction_done_start, 0.1);
  EXPECT_EQ(data.fraction_done_end, 0.9);
  EXPECT_STREQ(data.gpu_type, "NVIDIA");
  EXPECT_EQ(data.gpu_device_num, 1);
  EXPECT_EQ(data.gpu_opencl_dev_index, 0);
  // This is 2 to the power 33, more than a 32-bit integer can hold.
  EXPECT_EQ(data.rsc_disk_bound, 8589934592.0);
  EXPECT_EQ(data.computation_deadline, 1434369600.0);
  // The rest of the start tag's line is the first captured line.
  ASSERT_NE(data.project_preferences, nullptr);
  EXPECT_STREQ(data.project_preferences,
               "<project_preferences>\n\n"
               "<max_jobs>2</max_jobs>\n"
               "<color_scheme>Tahiti Sunset</color_scheme>\n"
               "<apps_selected>\n"
               "    <app_id>3</app_id>\n"
               "</apps_selected>\n"
               "</project_preferences>\n");
  // The fixture does have app_file elements, but the parser does not collect them. Tests that need
  // the list fill it themselves.
  EXPECT_TRUE(data.app_files.empty());
}

TEST_F(INIT_DATA_FIXTURE_TEST, ReadsProxyAndPreferences) {
  const PROXY_INFO& p = data.proxy_info;
  EXPECT_TRUE(p.use_http_proxy);
  EXPECT_TRUE(p.use_http_auth);
  EXPECT_FALSE(p.use_socks_proxy);
  EXPECT_EQ(p.socks_server_port, 1080);
  EXPECT_STREQ(p.socks5_user_name, "sock & user");
  EXPECT_STREQ(p.socks5_user_passwd, "p<ss&word");
  EXPECT_STREQ(p.http_user_passwd, "a&b<c>d\"e'f");
  EXPECT_STREQ(p.no_proxy, "localhost,.example.com");

  const GLOBAL_PREFS& g = data.global_prefs;
  EXPECT_STREQ(g.source_project, "https://vm.example.org/project/");
  EXPECT_EQ(g.mod_time, 1400000000.25);
  EXPECT_FALSE(g.run_if_user_active);
  EXPECT_EQ(g.cpu_usage_limit, 70);  // not the venue's 10
  EXPECT_EQ(g.max_cpus, 6);
  // The memory shares are held as fractions of 1, unlike cpu_usage_limit, which is held as a
  // percentage.
  EXPECT_EQ(g.vm_max_used_pct, 0.6);
  EXPECT_EQ(g.ram_max_used_busy_pct, 0.4);
  EXPECT_EQ(g.ram_max_used_idle_pct, 0.8);
  EXPECT_EQ(g.daily_xfer_period_days, 7);
  EXPECT_TRUE(g.mask.cpu_usage_limit);
  EXPECT_TRUE(g.mask.start_hour);
  EXPECT_FALSE(g.mask.host_specific);
  // The CPU and network hours of a day are present independently of each other: day 0 has CPU
  // hours but no network hours.
  EXPECT_TRUE(g.day_prefs[0].cpu.present);
  EXPECT_EQ(g.day_prefs[0].cpu.end_hour, 22);
  EXPECT_FALSE(g.day_prefs[0].net.present);
  EXPECT_EQ(g.day_prefs[6].net.start_hour, 2);
  EXPECT_FALSE(g.day_prefs[3].cpu.present);
}

TEST_F(INIT_DATA_FIXTURE_TEST, WrittenRecordReadsBackTheSame) {
  FILE* out = fopen("rewritten.xml", "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(write_init_data_file(out, data), 0);
  // Closing flushes the buffered output; the file must be complete before it is opened again for
  // parsing.
  fclose(out);
  INIT_DATA again;
  ASSERT_EQ(parse_file("rewritten.xml", again), 0) << log;
  EXPECT_EQ(log, "");
  // Writing the record that was read back must give the same bytes again. This alone would miss an
  // element the writer never prints, since both texts would lack it; the path comparison below
  // covers that case.
  EXPECT_EQ(init_data_text(again), read_file("rewritten.xml"));
  ASSERT_NE(again.project_preferences, nullptr);
  EXPECT_STREQ(again.project_preferences, data.project_preferences);
  EXPECT_STREQ(again.user_name, data.user_name);
  EXPECT_STREQ(again.team_name, data.team_name);
  EXPECT_STREQ(again.proxy_info.http_user_passwd,
               data.proxy_info.http_user_passwd);
  EXPECT_EQ(again.host_info.coprocs.n_entries, 5);
  EXPECT_EQ(again.global_prefs.ram_max_used_busy_pct, 0.4);

  // Everything in the file is written back but what the record drops.
  std::set<std::string> written = element_paths(read_file("rewritten.xml"));
  std::set<std::string> dropped;
  for (const std::string& path : element_paths(read_file("init_data.xml"))) {
    if (!written.count(path)) dropped.insert(path);
  }
  const std::set<std::string> not_kept = {
      "app_init_data/app_file",
      "app_init_data/host_info/product_name",
      "app_init_data/host_info/mac_address",
      "app_init_data/global_preferences/venue",
      "app_init_data/global_preferences/venue/cpu_usage_limit",
      "app_init_data/global_preferences/venue/max_cpus"};
  // The sets must match exactly, so the test fails both when another element gets lost and when
  // one listed here starts to be kept.
  EXPECT_EQ(dropped, not_kept);
}

TEST_F(INIT_DATA_FIXTURE_TEST, WriterKeepsTheClientsOrder) {
  // Two names, because the parser leaves the list empty; they account for the two app_file entries
  // at the end of the expected order.
  data.app_files = {"vm_image.vdi", "vbox_job.xml"};
  const std::vector<std::string> full = {"app_init_data",
                                         "major_version",
                                         "minor_version",
                                         "release",
                                         "app_version",
                                         "userid",
                                         "teamid",
                                         "hostid",
                                         "app_name",
                                         "symstore",
                                         "acct_mgr_url",
                                         "project_preferences",
                                         "team_name",
                                         "user_name",
                                         "project_dir",
                                         "orvik_dir",
                                         "authenticator",
                                         "wu_name",
                                         "result_name",
                                         "shm_key",
                                         "slot",
                                         "client_pid",
                                         "wu_cpu_time",
                                         "starting_elapsed_time",
                                         "using_sandbox",
                                         "vm_extensions_disabled",
                                         "user_total_credit",
                                         "user_expavg_credit",
                                         "host_total_credit",
                                         "host_expavg_credit",
                                         "resource_share_fraction",
                                         "checkpoint_period",
                                         "fraction_done_start",
                                         "fraction_done_end",
                                         "gpu_type",
                                         "gpu_device_num",
                                         "gpu_opencl_dev_index",
                                         "gpu_usage",
                                         "ncpus",
                                         "rsc_fpops_est",
                                         "rsc_fpops_bound",
                                         "rsc_memory_bound",
                                         "rsc_disk_bound",
                                         "computation_deadline",
                                         "vbox_window",
                                         "host_info",
                                         "proxy_info",
                                         "global_preferences",
                                         "app_file",
                                         "app_file"};
  EXPECT_EQ(top_level_elements(init_data_text(data)), full);
  std::string text = init_data_text(data);
  EXPECT_NE(text.find("<app_file>vbox_job.xml</app_file>\n"
                      "</app_init_data>\n"),
            std::string::npos);

  // Empty texts and absent preferences are left out.
  std::vector<std::string> bare;
  // The expected list for a new record is the full one minus the optional names, in the same
  // order. Numbers and flags stay even when zero, and so does gpu_type, which is not among the
  // optional names.
  for (const std::string& name : full) {
    static const char* const kOptional[] = {
        "app_name",      "symstore",  "acct_mgr_url", "project_preferences",
        "team_name",     "user_name", "project_dir",  "orvik_dir",
        "authenticator", "wu_name",   "result_name",  "app_file"};
    bool optional = false;
    for (const char* o : kOptional) optional = optional || name == o;
    if (!optional) bare.push_back(name);
  }
  EXPECT_EQ(top_level_elements(init_data_text(INIT_DATA())), bare);
}

TEST_F(INIT_DATA_FIXTURE_TEST, EmptyRootClearsEveryField) {
  const char* const inputs[] = {
      "<?xml version=\"1.0\"?>\n<app_init_data>\n</app_init_data>\n",
      "<?xml version=\"1.0\"?>\n<app_init_data/>\n",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<app_init_data/>\n",
      "\xEF\xBB\xBF<app_init_data>\n</app_init_data>\n",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    // Filled again in each round, because the parse before has emptied the list.
    data.app_files = {"left over"};
    ASSERT_EQ(parse_init_data_text(input, data), 0);
    EXPECT_EQ(data.project_preferences, nullptr);
    EXPECT_TRUE(data.app_files.empty());
    // Cleared means set to defaults, and several of these are not zero: -1 for the GPU indexes, 80
    // for the proxy port, 100 percent CPU.
    EXPECT_EQ(data.fraction_done_end, 1);
    EXPECT_EQ(data.gpu_device_num, -1);
    EXPECT_EQ(data.gpu_opencl_dev_index, -1);
    EXPECT_EQ(data.host_info.coprocs.n_entries, 1);
    EXPECT_EQ(data.host_info.num_opencl_cpu_platforms, 0);
    EXPECT_EQ(data.proxy_info.http_server_port, 80);
    EXPECT_EQ(data.global_prefs.cpu_usage_limit, 100);
    EXPECT_EQ(data.global_prefs.ram_max_used_idle_pct, 0.9);
    // Everything else written equals a new record's.
    INIT_DATA fresh;
    // Set by hand so that the comparison does not depend on the value a new record starts with.
    fresh.fraction_done_end = 1;
    EXPECT_EQ(init_data_text(data), init_data_text(fresh));
  }
}

TEST_F(INIT_DATA_FIXTURE_TEST, WrongRootLeavesTheRecordAlone) {
  // Holds the time still, so that the time stamp in the expected message can be computed from it.
  MANUAL_CLOCK clock;
  const std::string before = init_data_text(data);
  const char* const inputs[] = {
      "<app_data></app_data>", "",
      "just some words",       " \xEF\xBB\xBF<app_init_data></app_init_data>",
      "\xFF\xFE<\0a\0p\0p\0",  "<!DOCTYPE x>\n<app_init_data></app_init_data>",
      "<app_init_datum/>",     "\x01\x02\x7f\xfe\xff",
  };
  // A byte-order mark counts only as the very first bytes, so a space before it spoils the input.
  // The root's name must match as a whole, and a DOCTYPE in front of it is refused.
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(parse_init_data_text(input, data, &log), -112);
    EXPECT_EQ(log, std::string(format_date_time(clock.now())) +
                       ": no start tag in app init data\n");
    // A parse that finds no root must leave the old values in place, whereas an empty but correct
    // root resets them.
    EXPECT_EQ(init_data_text(data), before);
  }
}

TEST_F(INIT_DATA_FIXTURE_TEST, CopiesAreDeep) {
  data.app_files = {"vm_image.vdi"};
  const std::string original = init_data_text(data);
  INIT_DATA assigned;
  assigned = data;
  INIT_DATA constructed(data);
  for (INIT_DATA* copy : {&assigned, &constructed}) {
    EXPECT_EQ(init_data_text(*copy), original);
    // Compares addresses, not text. It is an ASSERT because the next line writes through the
    // pointer, and with shared memory that would change `data` too.
    ASSERT_NE(copy->project_preferences, data.project_preferences);
    copy->project_preferences[1] = 'X';
    copy->app_files[0] = "changed";
    copy->host_info.coprocs.nvidia.count = 9;
  }
  EXPECT_EQ(init_data_text(data), original);

  INIT_DATA& same = data;
  // Self-assignment must keep the preferences: an assignment that freed the target's text before
  // copying would lose its own source.
  data = same;
  EXPECT_EQ(init_data_text(data), original);

  // A record without preferences frees the target's.
  data = INIT_DATA();
  EXPECT_EQ(data.project_preferences, nullptr);
  EXPECT_TRUE(data.app_files.empty());
}

TEST_F(INIT_DATA_FIXTURE_TEST, GuestTextHoldsNoSecret) {
  // The expected text is the ordinary one with only the secrets cut out, so the exact comparison
  // also shows that nothing else is missing for the guest.
  std::string expected = init_data_text(data);
  const std::string key =
      "<authenticator>0123456789abcdef0123456789abcdef</authenticator>\n";
  ASSERT_NE(expected.find(key), std::string::npos);
  expected.erase(expected.find(key), key.size());
  // The proxy's user elements stay, empty.
  for (const char* name : {"socks5_user_name", "socks5_user_passwd",
                           "http_user_name", "http_user_passwd"}) {
    const std::string open = std::string("<") + name + ">";
    size_t from = expected.find(open);
    ASSERT_NE(from, std::string::npos) << name;
    from += open.size();
    // Cuts the value up to the next "</" and keeps both tags. A '<' inside a value is written as
    // &lt;, so the first "</" is the element's own closing tag.
    expected.erase(from, expected.find("</", from) - from);
  }
  const std::string guest = init_data_for_guest(data);
  EXPECT_EQ(guest, expected);
  // Searched in the escaped form in which the writer would print them, and independently of how
  // `expected` was built.
  for (const char* secret : {"0123456789abcdef", "sock &amp; user", "p&lt;ss",
                             "webuser", "a&amp;b"}) {
    EXPECT_EQ(guest.find(secret), std::string::npos) << secret;
  }
  // The record itself keeps them.
  EXPECT_STREQ(data.proxy_info.http_user_name, "DOMAIN\\webuser");
}
