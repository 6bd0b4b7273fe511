#include "driver/guest_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/handover.h"
#include "floppy/floppy_channel.h"
#include "job/port_files.h"
#include "runtime/runtime_status.h"
#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/support/state_file.h"
#include "tests/vm/recording_vm.h"
#include "util/files.h"

namespace {

class GUEST_SETUP_TEST : public SLOT_DIR_TEST {
 protected:
  void TearDown() override {
    // The hand-over test leaves this global flag at 1. It outlives the fixture object, so without
    // the reset a later test in the same process would start with it set.
    runtime_status.reread_request = 0;
    SLOT_DIR_TEST::TearDown();
  }
  // The text the host put on the floppy, up to its NUL.
  static std::string floppy_text() {
    std::string image = read_file("vm_floppy_7.img");
    return image.substr(0, image.find('\0'));
  }
  void with_floppy() {
    vm.enable_floppyio = true;
    // The name must match the one floppy_text() reads, since the image file is the only link
    // between the channel and the checks.
    vm.floppy_channel = new floppy::FLOPPY_CHANNEL("vm_floppy_7.img");
  }

  MANUAL_CLOCK clock;
  SCRIPTED_VM vm;
  INIT_DATA init;
};

}  // namespace

TEST_F(GUEST_SETUP_TEST, EnvironmentLinesForTolvJobs) {
  with_floppy();
  vm.enable_tolv_dataformat = true;
  snprintf(init.user_name, sizeof(init.user_name), "ada");
  snprintf(init.authenticator, sizeof(init.authenticator), "k3y");
  init.userid = 12;
  init.hostid = 34;
  // 0.1 has no exact double, so the full-precision output ends in ...0001, while 2.5 is exact and
  // stays short.
  init.user_total_credit = 0.1;
  init.host_total_credit = 2.5;
  send_init_data_to_guest(vm, init);
  // The authenticator was set to "k3y", yet its line must come out with an empty value: the key is
  // kept and the secret is dropped.
  EXPECT_EQ(floppy_text(),
            "ORVIK_USERNAME=ada\nORVIK_AUTHENTICATOR=\nORVIK_USERID=12\n"
            "ORVIK_HOSTID=34\nORVIK_USER_TOTAL_CREDIT=0.10000000000000001\n"
            "ORVIK_HOST_TOTAL_CREDIT=2.5\n");
}

TEST_F(GUEST_SETUP_TEST, InitDataWithoutSecretsOrNothing) {
  // This file holds no wu_name, but the floppy text below must, so the text comes from init and
  // not from a copy of the file. The file still has to exist, as the last part of the test shows.
  write_file("init_data.xml",
             "<app_init_data><authenticator>k3y</authenticator>"
             "</app_init_data>\n");
  snprintf(init.wu_name, sizeof(init.wu_name), "wu_1");
  snprintf(init.authenticator, sizeof(init.authenticator), "k3y");
  snprintf(init.proxy_info.http_user_passwd,
           sizeof(init.proxy_info.http_user_passwd), "s3cret");
  send_init_data_to_guest(vm, init);  // no floppy channel: nothing
  EXPECT_FALSE(path_exists("vm_floppy_7.img"));

  with_floppy();
  send_init_data_to_guest(vm, init);
  const std::string text = floppy_text();
  // rfind with position 0 can match only at the very start, which makes this a "starts with" test.
  EXPECT_EQ(text.rfind("<app_init_data>\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n<wu_name>wu_1</wu_name>\n"), std::string::npos);
  EXPECT_NE(text.find("<http_user_passwd></http_user_passwd>"),
            std::string::npos);
  EXPECT_EQ(text.find("k3y"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;

  // init is still filled in, but without the file the guest gets nothing: a warning is logged and
  // the text from the previous call is gone from the floppy.
  remove("init_data.xml");
  STDERR_CAPTURE capture;
  send_init_data_to_guest(vm, init);
  EXPECT_EQ(
      log_message_text(capture.stop()),
      "WARNING: Cannot write init_data.xml to floppy abstration device\n");
  EXPECT_EQ(floppy_text(), "");
}

TEST_F(GUEST_SETUP_TEST, AddressesAreReportedWhenThereArePorts) {
  struct ROW {
    int32_t web, desktop;
    bool graphics_app;
    const char* log;
  } rows[] = {
      {0, 0, false, ""},
      {8080, 5901, false,
       "Detected: Web Application Enabled (http://localhost:8080)\n"
       "Detected: Remote Desktop Enabled (localhost:5901)\n"},
      {8080, 0, true, ""},
  };
  // Port 0 means there is no address to report. In the last row port 8080 is set, but the
  // graphics_app file in the slot silences the web line.
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.log);
    // The rows share one slot directory, so a marker left by an earlier row would silence this
    // one.
    remove("graphics_app");
    if (row.graphics_app) write_file("graphics_app", "");
    vm.pf_host_port = row.web;
    vm.remote_desktop_port = row.desktop;
    STDERR_CAPTURE capture;
    report_web_application_address(vm);
    report_remote_desktop_address(vm);
    EXPECT_EQ(log_message_text(capture.stop()), row.log);
  }
}

TEST_F(GUEST_SETUP_TEST, HandOverSavesTheChosenPorts) {
  DRIVER driver(vm);
  driver.state.elapsed_time = 100;
  driver.state.current_cpu_time = 12.5;
  vm.pf_host_port = 40123;  // picked by VM creation
  vm.remote_desktop_port = 5901;
  STDERR_CAPTURE capture;
  prepare_hand_over(driver);
  EXPECT_EQ(log_message_text(capture.stop()),
            "Detected: Web Application Enabled (http://localhost:40123)\n"
            "Detected: Remote Desktop Enabled (localhost:5901)\n");
  EXPECT_EQ(read_file("vbox_checkpoint.xml"),
            state_file_with(100, 12.5, 40123, 5901));
  EXPECT_EQ(read_file("vbox_webapi.xml"),
            port_file_text(kWebApiPortFile, 40123));
  EXPECT_EQ(read_file("vbox_remote_desktop.xml"),
            port_file_text(kRemoteDesktopPortFile, 5901));
  EXPECT_EQ(runtime_status.reread_request, 1);
}
