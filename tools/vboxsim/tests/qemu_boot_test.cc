// A real VM: the project's guest image boots in QEMU with the demo job's
// guest on its disk and a shared folder, is frozen and resumed through the
// monitor, and quits; and the simulator's machines run as QEMU machines.
// Skipped where QEMU or a kernel is not installed.
#include <errno.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>

#include "tests/support/loopback_http.h"
#include "tests/support/slot_dir.h"
#include "tools/vboxsim/qemu_machine.h"
#include "tools/vboxsim/qemu_monitor.h"
#include "tools/vboxsim/tests/sim_fixture.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {
namespace {

// Generous bounds for a loaded machine; each wait ends at its event.
const double kBootSeconds = 240;
const double kEventSeconds = 120;

bool on_path(const std::string& program) {
  std::string cmd = "command -v " + program + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

const char kInstallHint[] =
    " is missing; tools/qemuguest/install_packages.sh installs it";

// The first of the programs that cannot be run, "" when all can.
std::string missing_tool(std::initializer_list<const char*> programs) {
  for (const char* p : programs) {
    if (!on_path(p)) return p;
  }
  return "";
}

bool have_kernel() {
  glob_t g;
  bool found = glob("/boot/vmlinuz-*", 0, nullptr, &g) == 0;
  globfree(&g);
  return found;
}

bool wait_until(const std::function<bool()>& event, double seconds) {
  double deadline = now_seconds() + seconds;
  while (!event()) {
    if (now_seconds() > deadline) return false;
    sleep_for(0.1);
  }
  return true;
}

std::string contents(const std::string& path) {
  std::string text;
  return read_file(path, &text) ? text : "";
}

// A loopback port that was free a moment ago.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// Why a machine cannot be booted here, "" when it can.
std::string cannot_boot() {
  std::string missing = missing_tool(
      {"qemu-system-x86_64", "qemu-img", "mke2fs", "cpio", "/bin/busybox"});
  if (!have_kernel()) missing = "a kernel in /boot for the guest";
  return missing.empty() ? "" : missing + kInstallHint;
}

// Builds (or reuses) the guest image; 0 or the shell's status.
int build_image() {
  std::string build = std::string("sh ") + QEMUGUEST_SCRIPTS +
                      "/build_image.sh " + QEMUGUEST_DIR;
  return system(build.c_str());
}

// Turns the slot's directory `dir`, with `guest` as its program, into the
// VDI `vdi`. 0 or the shell's status.
int make_disk(const std::string& dir, const std::string& guest,
              const std::string& vdi) {
  if (make_dirs(dir) != 0) return -1;
  write_file(dir + "/guest", guest);
  if (chmod((dir + "/guest").c_str(), 0755) != 0) return -1;
  std::string cmd = std::string("sh ") + QEMUGUEST_SCRIPTS + "/make_disk.sh " +
                    dir + " " + vdi + " >make_disk.log 2>&1";
  return system(cmd.c_str());
}

class QEMU_BOOT_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    std::string why = cannot_boot();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    monitor_close(&mon);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    SLOT_DIR_TEST::TearDown();
  }

  // Builds (or reuses) the guest image and a disk whose /guest is the
  // script `guest`.
  void make_machine(const std::string& guest) {
    ASSERT_EQ(0, build_image());
    ASSERT_EQ(0, make_dirs(slot + "/shared"));
    ASSERT_EQ(0, make_disk("disk", guest, "disk.vdi"))
        << contents("make_disk.log");
    // As the backend decides; VBOXSIM_QEMU_ACCEL=tcg forces TCG.
    const char* accel = getenv("VBOXSIM_QEMU_ACCEL");
    std::string no_kvm;
    m.kvm = qemu_wants_kvm(accel ? accel : "", &no_kvm);
    m.kernel = std::string(QEMUGUEST_DIR) + "/vmlinuz";
    m.initrd = std::string(QEMUGUEST_DIR) + "/initrd.img";
    m.disk = slot + "/disk.vdi";
    m.shares = {{"shared", slot + "/shared", false}};
    m.monitor_socket = slot + "/monitor.sock";
    m.console_path = slot + "/console.log";
    m.guest_log_path = slot + "/guest.log";
    m.facts_path = slot + "/facts";
    m.facts = {{"VBOXSIM_VM_NAME", "boot test"},
               {"VBOXSIM_RESTORED", "0"},
               {"VBOXSIM_CPUS", "1"},
               {"VBOXSIM_MEMORY_MB", "256"}};
  }

  // Starts QEMU and connects to its monitor.
  void launch() {
    ASSERT_EQ(0, launch_qemu(m, slot + "/qemu.out", true, &pid))
        << contents("qemu.out");
    ASSERT_EQ(0, monitor_connect(m.monitor_socket, kEventSeconds, &mon));
  }

  // Waits for `file` in the shared folder: the guest's program runs.
  void wait_for_shared_file(const std::string& file) {
    ASSERT_TRUE(wait_until(
        [&] { return file_exists(slot + "/shared/" + file); }, kBootSeconds))
        << "console:\n"
        << contents("console.log") << "guest log:\n"
        << contents("guest.log") << "qemu:\n"
        << contents("qemu.out");
  }

  // Waits for QEMU to end by itself, with status 0, leaving no process.
  void wait_for_exit() {
    int status = -1;
    ASSERT_TRUE(wait_until(
        [&] { return waitpid(pid, &status, WNOHANG) == pid; }, kEventSeconds))
        << contents("guest.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(-1, kill(pid, 0));
    pid = 0;
  }

  std::string command(const std::string& line) {
    std::string reply;
    EXPECT_EQ(0, monitor_command(&mon, line, kEventSeconds, &reply)) << line;
    return reply;
  }

  QEMU_MACHINE m;
  QEMU_MONITOR mon;
  int pid = 0;
};

TEST_F(QEMU_BOOT_TEST, DemoGuestRunsFreezesResumesAndQuits) {
  std::string demo;
  ASSERT_TRUE(read_file(DEMO_GUEST, &demo));
  ASSERT_NO_FATAL_FAILURE(make_machine(demo));
  const std::string steps = slot + "/shared/steps_done";
  double start = now_seconds();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("steps_done"));
  printf("qemu boot to the guest's first shared file: %.1f s\n",
         now_seconds() - start);
  EXPECT_NE(
      std::string::npos,
      contents("guest.log").find("demo: starting at step 0 (restored: 0)"))
      << contents("guest.log");

  EXPECT_EQ("running", monitor_status(command("info status")));
  command("stop");
  EXPECT_EQ("paused", monitor_status(command("info status")));
  // Frozen: no step moves while several would have passed.
  std::string frozen = contents(steps);
  sleep_for(4);
  EXPECT_EQ(frozen, contents(steps));

  command("cont");
  EXPECT_EQ("running", monitor_status(command("info status")));
  EXPECT_TRUE(wait_until(
      [&] {
        std::string now = contents(steps);
        return !now.empty() && now != frozen;
      },
      kEventSeconds))
      << "no step after cont; still " << frozen;

  // The screen as a PPM picture.
  command("screendump " + slot + "/screen.ppm");
  EXPECT_EQ("P6\n", contents("screen.ppm").substr(0, 3));

  command("quit");
  ASSERT_NO_FATAL_FAILURE(wait_for_exit());
}

// A guest that shows what it was given (facts, the floppy's bytes) and
// serves a page, then ends once the host says so: the VM powers off.
const char kProbeGuest[] =
    "#!/bin/sh\n"
    "s=$VBOXSIM_SHARED_SHARED\n"
    "head -c 10 \"$VBOXSIM_FLOPPY\" > \"$s/floppy_head\"\n"
    "tail -c 10 \"$VBOXSIM_FLOPPY\" > \"$s/floppy_tail\"\n"
    "wc -c < \"$VBOXSIM_FLOPPY\" > \"$s/floppy_size\"\n"
    "env | grep '^VBOXSIM_' | sort > \"$s/env\"\n"
    "mkdir -p /tmp/www && echo 'page from the guest' > /tmp/www/page.txt\n"
    "httpd -p 80 -h /tmp/www\n"
    "echo ready > \"$s/.ready\" && mv \"$s/.ready\" \"$s/ready\"\n"
    "while [ ! -e \"$s/done\" ]; do sleep 1; done\n"
    "echo 'probe: finished'\n";

TEST_F(QEMU_BOOT_TEST, GuestSeesFactsFloppyServesAPortAndPowersOff) {
  ASSERT_NO_FATAL_FAILURE(make_machine(kProbeGuest));
  // The size of keldrun's floppy image, which no drive geometry has.
  write_file("floppy.img",
             "FLOPPYDATA" + std::string(28672 - 20, '\0') + "FLOPPYTAIL");
  m.floppy = slot + "/floppy.img";
  int port = free_port();
  ASSERT_GT(port, 0);
  m.forwards = {{false, port, 80}};
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("ready"));

  EXPECT_EQ("FLOPPYDATA", contents("shared/floppy_head"));
  EXPECT_EQ("FLOPPYTAIL", contents("shared/floppy_tail"));
  EXPECT_EQ("28672", trim(contents("shared/floppy_size")));
  std::string env = contents("shared/env");
  for (const char* line :
       {"VBOXSIM_CPUS=1\n", "VBOXSIM_FLOPPY=/tmp/floppy.img\n",
        "VBOXSIM_GUEST_LOG=/dev/ttyS1\n", "VBOXSIM_GUEST_NET=/dev/ttyS2\n",
        "VBOXSIM_MEMORY_MB=256\n", "VBOXSIM_RESTORED=0\n",
        "VBOXSIM_SHARED_SHARED=/shared/shared\n",
        "VBOXSIM_VM_NAME=boot test\n"}) {
    EXPECT_NE(std::string::npos, env.find(line)) << line << "in\n" << env;
  }
  std::string page = loopback_http_get(port, "/page.txt");
  EXPECT_EQ(0u, page.find("HTTP/1.1 200 OK")) << page;
  EXPECT_NE(std::string::npos, page.find("page from the guest")) << page;

  write_file("shared/done", "");
  ASSERT_NO_FATAL_FAILURE(wait_for_exit());
  EXPECT_NE(std::string::npos, contents("guest.log").find("probe: finished\n"))
      << contents("guest.log");
}

TEST_F(QEMU_BOOT_TEST, PowerButtonEndsTheProgramAndTheVm) {
  ASSERT_NO_FATAL_FAILURE(make_machine(
      "#!/bin/sh\ntouch \"$VBOXSIM_SHARED_SHARED/up\"\nexec sleep 600\n"));
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("up"));
  command("system_powerdown");
  ASSERT_NO_FATAL_FAILURE(wait_for_exit());
  EXPECT_NE(std::string::npos,
            contents("guest.log").find("guest init: power button\n"))
      << contents("guest.log");
}

// A guest that tries to leave set-id programs, device nodes and a link to
// a host file in its shared folder; it still sees what it made as it made
// it, and reads what the host put there.
const char kPlantingGuest[] =
    "#!/bin/sh\n"
    "cd \"$VBOXSIM_SHARED_SHARED\"\n"
    "echo suid > suid && chmod 4755 suid\n"
    "echo sgid > sgid && chmod 2755 sgid\n"
    "mkdir dir && chmod 2777 dir\n"
    "mknod null c 1 3\n"
    "mknod disk b 254 0\n"
    "ln -s /etc/passwd link\n"
    "cat from_host > echo\n"
    "stat -c '%n %a %F' suid sgid dir null disk > view\n"
    "readlink link >> view\n"
    "echo done > .ready && mv .ready ready\n";

TEST_F(QEMU_BOOT_TEST, GuestPlantsNoSetIdFileDeviceOrLinkOnTheHost) {
  ASSERT_NO_FATAL_FAILURE(make_machine(kPlantingGuest));
  write_file("shared/from_host", "put by the host\n");
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("ready"));
  ASSERT_NO_FATAL_FAILURE(wait_for_exit());

  struct ROW {
    const char* name;
    bool dir;
  };
  for (const ROW& row :
       {ROW{"suid", false}, ROW{"sgid", false}, ROW{"dir", true},
        ROW{"null", false}, ROW{"disk", false}, ROW{"link", false}}) {
    SCOPED_TRACE(row.name);
    struct stat st;
    ASSERT_EQ(0, lstat((slot + "/shared/" + row.name).c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & (S_ISUID | S_ISGID)) << std::oct << st.st_mode;
    EXPECT_TRUE(row.dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        << std::oct << st.st_mode;
    // Not even its owner's group or others may write what the guest made.
    EXPECT_EQ(0u, st.st_mode & 022) << std::oct << st.st_mode;
  }
  // The host and the guest still read each other's files, and the guest
  // keeps its own view of what it made.
  EXPECT_EQ("suid\n", contents("shared/suid"));
  EXPECT_EQ("put by the host\n", contents("shared/echo"));
  EXPECT_EQ(
      "suid 4755 regular file\nsgid 2755 regular file\n"
      "dir 2777 directory\nnull 644 character special file\n"
      "disk 644 block special file\n/etc/passwd\n",
      contents("shared/view"));
}

// The simulator's machines with the qemu backend, driven by VBoxManage.
class QEMU_VM_TEST : public SIM_TEST {
 protected:
  void SetUp() override {
    SIM_TEST::SetUp();
    std::string why = cannot_boot();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(0, build_image());
    setenv("VBOXSIM_BACKEND", "qemu", 1);
    setenv("VBOXSIM_QEMU_IMAGE", QEMUGUEST_DIR, 1);
  }
  void TearDown() override {
    SIM_TEST::TearDown();
    unsetenv("VBOXSIM_BACKEND");
    unsetenv("VBOXSIM_QEMU_IMAGE");
  }

  // A machine "job" whose disk runs `guest`, with the folder "shared".
  void make_qemu_vm(const std::string& guest) {
    ASSERT_NO_FATAL_FAILURE(make_vm("job"));
    ASSERT_EQ(0, make_disk("disk", guest, slot + "/job.img"))
        << contents("make_disk.log");
    ASSERT_EQ(0, make_dirs(slot + "/shared"));
    RUN_RESULT r =
        vbm("sharedfolder add \"job\" --name \"shared\" --hostpath " +
            dq(slot + "/shared"));
    ASSERT_EQ(0, r.status) << r.output;
  }

  void start() {
    RUN_RESULT r = vbm("startvm \"job\" --type headless");
    ASSERT_EQ(0, r.status) << r.output;
  }

  // Waits for the guest's program to make `file` in the shared folder.
  void wait_for_shared_file(const std::string& file) {
    ASSERT_TRUE(wait_until(
        [&] { return file_exists(slot + "/shared/" + file); }, kBootSeconds))
        << vm_log("job");
  }

  // The pid after "Process ID: " in VBox.log, 0 when none.
  int logged_pid() {
    std::string log = vm_log("job");
    size_t at = log.find("Process ID: ");
    return at == std::string::npos ? 0 : atoi(log.c_str() + at + 12);
  }

  // The sum of the statistics counters that match `pattern`.
  long long counter(const std::string& pattern) {
    std::string out =
        vbm("debugvm \"job\" statistics --pattern " + dq(pattern)).output;
    long long sum = 0;
    for (size_t at = out.find("c=\""); at != std::string::npos;
         at = out.find("c=\"", at + 3)) {
      sum += atoll(out.c_str() + at + 3);
    }
    return sum;
  }
};

// The guest waits for the host's word, then ends.
const char kWaitingGuest[] =
    "#!/bin/sh\n"
    "s=$VBOXSIM_SHARED_SHARED\n"
    "touch $s/up\n"
    "while [ ! -e $s/done ]; do sleep 1; done\n";

TEST_F(QEMU_VM_TEST, KilledQemuReadsAbortedAndAGuestThatEndsPowersOff) {
  ASSERT_NO_FATAL_FAILURE(make_qemu_vm(kWaitingGuest));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("up"));
  int qemu = logged_pid();
  ASSERT_GT(qemu, 0);
  EXPECT_EQ("qemu-system-x86",
            trim(contents("/proc/" + std::to_string(qemu) + "/comm")));
  ASSERT_EQ(0, kill(qemu, SIGKILL));
  EXPECT_EQ("aborted", wait_state("job", "aborted", kEventSeconds));
  // A dead VM process writes no more lines.
  EXPECT_EQ(std::string::npos, vm_log("job").find("GuestSim: guest program"))
      << vm_log("job");

  // Started again, the guest shuts the machine down by itself.
  unlink("shared/up");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("up"));
  write_file("shared/done", "");
  EXPECT_EQ("poweroff", wait_state("job", "poweroff", kEventSeconds))
      << vm_log("job");
}

// QEMU runs with KVM wherever it works unless told otherwise, and the VM
// log says which; the command line shows what it was given.
TEST_F(QEMU_VM_TEST, KvmWhereItWorksAndTcgWhenTold) {
  const char* before = getenv("VBOXSIM_QEMU_ACCEL");
  const std::string saved = before ? before : "";
  for (const char* accel : {"", "tcg"}) {
    SCOPED_TRACE(*accel ? accel : "default");
    setenv("VBOXSIM_QEMU_ACCEL", accel, 1);
    std::string why;
    const bool kvm = qemu_wants_kvm(accel, &why);
    ASSERT_NO_FATAL_FAILURE(make_qemu_vm(kWaitingGuest));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("up"));
    std::string args =
        contents("/proc/" + std::to_string(logged_pid()) + "/cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    EXPECT_EQ(kvm, args.find(" -accel kvm -accel tcg ") != std::string::npos)
        << args;
    const std::string line = kvm ? "GuestSim: QEMU runs the guest with KVM"
                                 : "on its emulated CPU (TCG): " + why;
    EXPECT_NE(std::string::npos, vm_log("job").find(line)) << vm_log("job");
    write_file("shared/done", "");
    EXPECT_EQ("poweroff", wait_state("job", "poweroff", kEventSeconds));
    unlink("shared/up");
    unlink("shared/done");
    ASSERT_EQ(0, vbm("unregistervm \"job\" --delete").status);
  }
  if (before) {
    setenv("VBOXSIM_QEMU_ACCEL", saved.c_str(), 1);
  } else {
    unsetenv("VBOXSIM_QEMU_ACCEL");
  }
}

// The guest serves a large page; received and transmitted are the guest's.
TEST_F(QEMU_VM_TEST, TrafficCountersGrowWithWhatTheGuestSendsAndReceives) {
  const long long kPage = 400000;
  ASSERT_NO_FATAL_FAILURE(
      make_qemu_vm("#!/bin/sh\n"
                   "mkdir -p /tmp/www && head -c " +
                   std::to_string(kPage) +
                   " /dev/zero > /tmp/www/big\n"
                   "httpd -p 80 -h /tmp/www\n"
                   "touch $VBOXSIM_SHARED_SHARED/up\n"
                   "exec sleep 600\n"));
  int port = free_port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(0, vbm("modifyvm \"job\" --natpf1 \"web,tcp,," +
                   std::to_string(port) + ",,80\"")
                   .status);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for_shared_file("up"));
  const char kRx[] = "/Devices/*/ReceiveBytes";
  const char kTx[] = "/Devices/*/TransmitBytes";
  long long rx = counter(kRx), tx = counter(kTx);
  std::string page = loopback_http_get(port, "/big");
  ASSERT_EQ(0u, page.find("HTTP/1.1 200 OK")) << page.substr(0, 200);
  ASSERT_GT(page.size(), static_cast<size_t>(kPage));
  // The guest reports its card's counters every second.
  EXPECT_TRUE(
      wait_until([&] { return counter(kTx) >= tx + kPage; }, kEventSeconds))
      << counter(kTx) << " after " << tx;
  long long rx_after = counter(kRx);
  EXPECT_GT(rx_after, rx) << "the request reached the guest";
  EXPECT_LT(rx_after, rx + kPage) << "the page went out, not in";
}

// The image builder against a made-up kernel and module tree: every module
// the guest needs lands once, decompressed, after the ones it depends on,
// and a second build with nothing changed keeps the first one's files.
class QEMU_IMAGE_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    std::string missing =
        missing_tool({"cpio", "xz", "flock", "gzip", "/bin/busybox"});
    if (!missing.empty()) GTEST_SKIP() << missing << kInstallHint;
  }

  // Each module's file holds its own name, some compressed.
  void module(const std::string& path, const std::string& deps) {
    std::string name = base_name(path);
    name = name.substr(0, name.find(".ko"));
    std::string file = "mods/" + path;
    ASSERT_EQ(0, make_dirs(dir_name(slot + "/" + file)));
    bool xz = ends_with(path, ".xz");
    write_file(xz ? file.substr(0, file.size() - 3) : file, "mod " + name);
    if (xz) {
      std::string cmd = "xz '" + file.substr(0, file.size() - 3) + "'";
      ASSERT_EQ(0, system(cmd.c_str()));
    }
    dep += path + ":" + (deps.empty() ? "" : " " + deps) + "\n";
  }

  int build() {
    std::string cmd = "KERNEL=vmlinuz-test MODULES=mods sh " +
                      std::string(QEMUGUEST_SCRIPTS) +
                      "/build_image.sh out >build.log 2>&1";
    return system(cmd.c_str()) == 0 ? 0 : -1;
  }

  std::string dep;
};

TEST_F(QEMU_IMAGE_TEST, ModulesInDependencyOrderAndCached) {
  write_file("vmlinuz-test", "a kernel");
  const std::string v = "kernel/drivers/virtio/";
  module("kernel/fs/netfs/netfs.ko", "");
  module("kernel/fs/fscache/fscache.ko.xz", "kernel/fs/netfs/netfs.ko");
  module("kernel/net/9p/9pnet.ko.xz", "");
  module("kernel/fs/9p/9p.ko.xz",
         "kernel/net/9p/9pnet.ko.xz kernel/fs/fscache/fscache.ko.xz "
         "kernel/fs/netfs/netfs.ko");
  module(v + "virtio.ko", "");
  module(v + "virtio_ring.ko", "");
  module(
      "kernel/net/9p/9pnet_virtio.ko",
      "kernel/net/9p/9pnet.ko.xz " + v + "virtio.ko " + v + "virtio_ring.ko");
  module(v + "virtio_pci.ko", v + "virtio.ko " + v + "virtio_ring.ko");
  module("kernel/block/virtio_blk.ko", v + "virtio.ko");
  module("kernel/net/virtio_net.ko", v + "virtio_ring.ko");
  module("kernel/crypto/crc32c_generic.ko", "");
  module("kernel/fs/ext4/ext4.ko.xz", "kernel/lib/crc16.ko");
  module("kernel/lib/crc16.ko", "");
  module("kernel/block/floppy.ko", "");
  module("kernel/fw/qemu_fw_cfg.ko", "");
  module("kernel/acpi/button.ko", "");
  module("kernel/input/evdev.ko", "");
  write_file("mods/modules.dep", dep);

  ASSERT_EQ(0, build()) << contents("build.log");
  ASSERT_EQ(0, make_dirs(slot + "/x"));
  ASSERT_EQ(0, system("cd x && gzip -dc ../out/initrd.img | cpio -id --quiet"));
  EXPECT_EQ("a kernel", contents("out/vmlinuz"));
  EXPECT_EQ(0, access("x/init", X_OK));
  EXPECT_EQ(0, access("x/bin/sh", X_OK));

  std::vector<std::string> order = split_lines(contents("x/modules/order"));
  auto at = [&](const std::string& m) {
    return std::find(order.begin(), order.end(), m + ".ko") - order.begin();
  };
  for (const auto& m : order) {
    SCOPED_TRACE(m);
    EXPECT_EQ(1, std::count(order.begin(), order.end(), m));
    std::string name = m.substr(0, m.size() - 3);
    EXPECT_EQ("mod " + name, contents("x/modules/" + m));
  }
  EXPECT_EQ(17u, order.size());
  struct {
    const char* before;
    const char* after;
  } rows[] = {{"9pnet", "9p"},
              {"fscache", "9p"},
              {"netfs", "fscache"},
              {"virtio", "9pnet_virtio"},
              {"virtio_ring", "9pnet_virtio"},
              {"crc16", "ext4"},
              {"virtio", "virtio_pci"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.before) + " before " + row.after);
    EXPECT_LT(at(row.before), at(row.after));
  }

  struct stat first, second;
  ASSERT_EQ(0, stat("out/initrd.img", &first));
  ASSERT_EQ(0, build()) << contents("build.log");
  ASSERT_EQ(0, stat("out/initrd.img", &second));
  EXPECT_EQ(first.st_ino, second.st_ino);
}

TEST_F(QEMU_IMAGE_TEST, MissingModuleFailsTheBuild) {
  write_file("vmlinuz-test", "a kernel");
  module("kernel/fs/9p/9p.ko", "");
  write_file("mods/modules.dep", dep);
  EXPECT_NE(0, build());
  EXPECT_NE(std::string::npos,
            contents("build.log").find("no module 9pnet_virtio"))
      << contents("build.log");
  EXPECT_FALSE(file_exists(slot + "/out/initrd.img"));
}

}  // namespace
}  // namespace vboxsim
