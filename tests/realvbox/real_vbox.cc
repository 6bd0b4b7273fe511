#include "tests/realvbox/real_vbox.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/vboxsim_calls.h"
#include "util/files.h"

namespace {

// True once no process has a VBOX_IPC_SOCKETID that starts with `id`; a
// service ends by itself some seconds after its last client. Waits up to
// a minute.
bool services_end(const std::string& id) {
  return processes_end_with("VBOX_IPC_SOCKETID=" + id, true, 60);
}

}  // namespace

void REAL_VBOX_TEST::SetUp() {
  SIM_CLIENT_TEST::SetUp();
  const char* dir = getenv("KELDRUN_REAL_VBOX");
  if (!dir || !*dir) {
    GTEST_SKIP() << "KELDRUN_REAL_VBOX is not set: it names the directory "
                    "that holds a real VirtualBox's VBoxManage";
  }
  vbox_dir = dir;
  ASSERT_TRUE(path_exists((vbox_dir + "/VBoxManage").c_str()))
      << "KELDRUN_REAL_VBOX=" << vbox_dir << " holds no VBoxManage";
  // A service of our own, whatever else runs VirtualBox on this host.
  socket_id = "keldrun-test-" + std::to_string(getpid());
  setenv("VBOX_IPC_SOCKETID", socket_id.c_str(), 1);
  setenv("PATH", (vbox_dir + ":" + getenv("PATH")).c_str(), 1);
}

void REAL_VBOX_TEST::TearDown() {
  // The base waits until no process of this home is left: the service too.
  SIM_CLIENT_TEST::TearDown();
  if (!socket_id.empty()) {
    EXPECT_TRUE(services_end(socket_id));
  }
  unsetenv("VBOX_IPC_SOCKETID");
}

void REAL_VBOX_TEST::restart_service() {
  const std::string id = getenv("VBOX_IPC_SOCKETID");
  // A longer id begins with this one; nothing else of the test runs now.
  ASSERT_TRUE(services_end(id));
  setenv("VBOX_IPC_SOCKETID", (id + "-again").c_str(), 1);
}

void REAL_VBOX_TEST::use_service(const std::string& name) {
  const std::string home = slot + "/" + name;
  const std::string id = socket_id + "-" + name;
  setenv("VBOX_USER_HOME", home.c_str(), 1);
  setenv("VBOX_IPC_SOCKETID", id.c_str(), 1);
}

std::string REAL_VBOX_TEST::real(const std::string& args) {
  return run_vboxsim(vbox_dir, args);
}

void REAL_VBOX_TEST::make_vdi(const std::string& path) {
  const std::string full = slot + "/" + path;
  std::string out =
      real("createmedium disk --filename '" + full + "' --size 2 --format VDI");
  ASSERT_NE(out.find("Medium created."), std::string::npos) << out;
  out = real("closemedium disk '" + full + "'");
  ASSERT_EQ(out.find("error"), std::string::npos) << out;
}

bool REAL_VBOX_TEST::nothing_registered() {
  const std::string vms = real("list vms");
  const std::string disks = real("list hdds");
  const std::string dvds = real("list dvds");
  const std::string floppies = real("list floppies");
  EXPECT_EQ(vms, "");
  EXPECT_EQ(disks, "");
  EXPECT_EQ(dvds, "");
  EXPECT_EQ(floppies, "");
  return vms.empty() && disks.empty() && dvds.empty() && floppies.empty();
}

std::string REAL_VBOX_TEST::vm_setting(const std::string& vm,
                                       const std::string& key) {
  const std::string info =
      "\n" + real("showvminfo '" + vm + "' --machinereadable");
  const std::string head = "\n" + key + "=";
  size_t at = info.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  std::string value = info.substr(at, info.find('\n', at) - at);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}
