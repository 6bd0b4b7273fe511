/*
 * Checks init data from setting to file: values set by name must appear in the written XML in the
 * format of their type, and a refused setting must give an exact message. Each test starts from
 * the default values and applies "name=value" strings; the first then writes the result into
 * memory and searches the text.
 */
#include "tools/clientsim/init_data.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

std::string written(const INIT_VALUES& init) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  EXPECT_EQ(write_init_data(out, init), 0);
  // The stream must be closed before buf and size are read, as open_memstream settles them only on
  // a flush or close. The buffer then belongs to the caller, hence the free.
  fclose(out);
  std::string text(buf, size);
  free(buf);
  return text;
}

TEST(CLIENTSIM_INIT_DATA_TEST, WritesTheValuesWithTheirTypes) {
  INIT_VALUES init = default_init_values();
  std::string error;
  for (const char* s :
       {"shm_key=1234", "slot=3", "client_pid=99", "wu_cpu_time=12.5",
        "checkpoint_period=60", "ncpus=2", "rsc_memory_bound=1e9",
        "user_name=Kim & Lee", "project_dir=/p", "vbox_window=1",
        "cpu_usage_limit=50", "p_ncpus=8"})
    ASSERT_EQ(set_init_value(&init, s, &error), 0) << s;
  std::string text = written(init);
  // Pieces that span several lines also check order and adjacency, such as slot directly after
  // shm_key. Real numbers come out with six decimals however they were given: 1e9 becomes
  // 1000000000.000000.
  for (const char* line :
       {"<app_init_data>\n<major_version>7</major_version>\n",
        "<shm_key>1234</shm_key>\n<slot>3</slot>\n<client_pid>99</client_pid>\n"
        "<wu_cpu_time>12.500000</wu_cpu_time>\n",
        "<checkpoint_period>60.000000</checkpoint_period>\n",
        "<ncpus>2.000000</ncpus>\n",
        "<rsc_memory_bound>1000000000.000000</rsc_memory_bound>\n",
        "<user_name>Kim &amp; Lee</user_name>\n",
        "<project_dir>/p</project_dir>\n",
        "<vbox_window>1</vbox_window>\n<host_info>\n",
        "    <p_ncpus>8</p_ncpus>\n", "</host_info>\n<proxy_info>\n",
        "<global_preferences>\n",
        "   <cpu_usage_limit>50.000000</cpu_usage_limit>\n",
        "</global_preferences>\n</app_init_data>\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  // This element was not set above and must be left out rather than written empty.
  EXPECT_EQ(text.find("<symstore>"), std::string::npos);
  EXPECT_LT(text.find("<result_name>"), text.find("<shm_key>"));
  EXPECT_EQ(text.substr(text.size() - 17), "</app_init_data>\n");
}

TEST(CLIENTSIM_INIT_DATA_TEST, RefusesUnknownNamesAndValuesOfTheWrongType) {
  struct {
    const char* setting;
    const char* error;
  } rows[] = {
      {"colour=blue", "unknown init data element 'colour'"},
      {"slot", "unknown init data element 'slot'"},
      {"slot=two", "bad value for slot: 'two'"},
      {"slot=99999999999", "bad value for slot: '99999999999'"},
      {"ncpus=1x", "bad value for ncpus: '1x'"},
      {"using_sandbox=2", "bad value for using_sandbox: '2'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    INIT_VALUES init = default_init_values();
    std::string error;
    // The number is -EINVAL on Linux.
    EXPECT_EQ(set_init_value(&init, row.setting, &error), -22);
    EXPECT_EQ(error, row.error);
    // A refused value must not be stored in part: after "slot=two" or "slot=99999999999" the slot
    // is still the default 0.
    EXPECT_EQ(init_value(init, "slot"), "0");
  }
}

}  // namespace
