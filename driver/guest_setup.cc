#include "driver/guest_setup.h"

#include <cstdio>
#include <string>

#include "runtime/graphics.h"
#include "util/files.h"
#include "util/log_line.h"

namespace {

const char kLoopbackHost[] = "localhost";

}  // namespace

std::string environment_lines(const INIT_DATA& init) {
  // The guest is not the volunteer's to trust: the account key's line
  // stays, for the guests that read six lines, but empty.
  char text[2048];
  snprintf(text, sizeof(text),
           "ORVIK_USERNAME=%s\nORVIK_AUTHENTICATOR=%s\nORVIK_USERID=%d\n"
           "ORVIK_HOSTID=%d\nORVIK_USER_TOTAL_CREDIT=%.17g\n"
           "ORVIK_HOST_TOTAL_CREDIT=%.17g\n",
           init.user_name, "", init.userid, init.hostid, init.user_total_credit,
           init.host_total_credit);
  return text;
}

void send_init_data_to_guest(VBOX_BASE& vm, const INIT_DATA& init) {
  if (!vm.enable_floppyio) return;
  std::string text;
  if (vm.enable_tolv_dataformat) {
    text = environment_lines(init);
  } else if (load_file_text("init_data.xml", text) != 0) {
    write_log_line(
        "WARNING: Cannot write init_data.xml to floppy abstration device");
    text.clear();
  } else {
    // The file itself holds the volunteer's secrets; the guest gets the
    // record as read, without them.
    text = init_data_for_guest(init);
  }
  vm.write_floppy_message(text);
}

void report_web_application_address(VBOX_BASE& vm) {
  if (!vm.pf_host_port || path_exists("graphics_app")) return;
  char url[256];
  snprintf(url, sizeof(url), "http://%s:%d", kLoopbackHost, vm.pf_host_port);
  write_log_line("Detected: Web Application Enabled (%s)", url);
  publish_web_graphics_url(url);
}

void report_remote_desktop_address(VBOX_BASE& vm) {
  if (!vm.remote_desktop_port) return;
  char address[256];
  snprintf(address, sizeof(address), "%s:%d", kLoopbackHost,
           vm.remote_desktop_port);
  write_log_line("Detected: Remote Desktop Enabled (%s)", address);
  publish_remote_desktop_addr(address);
}
