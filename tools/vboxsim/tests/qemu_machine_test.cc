// The QEMU machine's argument vector and facts, its launch, and the
// monitor client against a stand-in monitor on a UNIX socket.
#include "tools/vboxsim/qemu_machine.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "tests/support/slot_dir.h"
#include "tools/vboxsim/qemu_monitor.h"

namespace vboxsim {
namespace {

// A record that qemu_arguments accepts with as little as possible filled in. RefusesBadRecords
// blanks these four fields one at a time and expects -EINVAL for each, so dropping one here would
// break the tests that build on this record. Memory and CPU count stay at their defaults, which
// have to be nonzero for the same reason.
QEMU_MACHINE small_machine() {
  QEMU_MACHINE m;
  m.kernel = "/img/vmlinuz";
  m.initrd = "/img/initrd.img";
  m.monitor_socket = "/slot/mon.sock";
  m.console_path = "/slot/console.log";
  return m;
}

// ASSERT macros need a function returning void, so the check is an EXPECT and the vector is
// returned even when the record was refused. The test has then already failed here, and the
// lookups that follow may fail too.
std::vector<std::string> args_of(const QEMU_MACHINE& m) {
  std::vector<std::string> a;
  EXPECT_EQ(0, qemu_arguments(m, &a));
  return a;
}

// The value that follows `option` (the first one with `prefix`), or "".
std::string value_after(const std::vector<std::string>& a,
                        const std::string& option,
                        const std::string& prefix = "") {
  // Writing the bound as i + 1 < size keeps an empty vector from wrapping round, as size() - 1
  // would, and leaves out a last element that has no value after it. An empty prefix matches
  // whatever value comes first; "if=floppy" passes over a "-drive" whose value starts with
  // "if=virtio" and goes on to the next one.
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == option && a[i + 1].compare(0, prefix.size(), prefix) == 0) {
      return a[i + 1];
    }
  }
  // An absent option and an empty value look the same to the caller. The tests use this to show
  // that a device or port was left out.
  return "";
}

// Whole elements are compared, so an option's name inside a longer value is not counted. The cast
// makes the result comparable with 0u and 1u without mixing signed and unsigned.
size_t count_of(const std::vector<std::string>& a, const std::string& s) {
  return static_cast<size_t>(std::count(a.begin(), a.end(), s));
}

// The values of the -serial options, in order.
std::vector<std::string> serial_ports(const std::vector<std::string>& a) {
  // The order is kept because the guest tells its serial ports apart by position alone.
  std::vector<std::string> ports;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == "-serial") ports.push_back(a[i + 1]);
  }
  return ports;
}

TEST(QEMU_ARGUMENTS_TEST, MachineBasics) {
  QEMU_MACHINE m = small_machine();
  m.memory_mb = 512;
  m.cpus = 3;
  std::vector<std::string> a = args_of(m);
  EXPECT_EQ("512", value_after(a, "-m"));
  EXPECT_EQ("3", value_after(a, "-smp"));
  EXPECT_EQ("/img/vmlinuz", value_after(a, "-kernel"));
  EXPECT_EQ("/img/initrd.img", value_after(a, "-initrd"));
  // The record sets no kernel command line, so this is the default one. Its console=ttyS0 is the
  // first serial port, which is where the console chardev has to be.
  EXPECT_EQ("console=ttyS0 quiet", value_after(a, "-append"));
  EXPECT_EQ("none", value_after(a, "-display"));
  EXPECT_EQ(1u, count_of(a, "-no-reboot"));
  EXPECT_EQ(1u, count_of(a, "-nodefaults"));
  EXPECT_EQ("socket,id=mon,server=on,wait=off,path=/slot/mon.sock",
            value_after(a, "-chardev", "socket,"));
  EXPECT_EQ("chardev=mon,mode=readline", value_after(a, "-mon"));
  // The vector holds more than one -chardev, so the prefix with the id picks the right one
  // whatever their order.
  EXPECT_EQ("file,id=console,path=/slot/console.log",
            value_after(a, "-chardev", "file,id=console"));
  // Nothing that was not asked for.
  EXPECT_EQ(0u, count_of(a, "-drive"));
  EXPECT_EQ(0u, count_of(a, "-fsdev"));
  EXPECT_EQ(0u, count_of(a, "-fw_cfg"));
  EXPECT_EQ("", value_after(a, "-chardev", "file,id=guestlog"));
}

// KVM first when asked, and TCG after it so that QEMU falls back by itself.
TEST(QEMU_ARGUMENTS_TEST, AcceleratorsInOrder) {
  for (bool kvm : {false, true}) {
    SCOPED_TRACE(kvm ? "kvm" : "tcg");
    QEMU_MACHINE m = small_machine();
    m.kvm = kvm;
    std::vector<std::string> a = args_of(m), accels;
    for (size_t i = 0; i + 1 < a.size(); ++i) {
      if (a[i] == "-accel") accels.push_back(a[i + 1]);
    }
    // The list is compared as a whole: with KVM off, a "kvm" entry anywhere in it fails the test,
    // and so does a missing "tcg" with KVM on.
    const std::vector<std::string> want =
        kvm ? std::vector<std::string>{"kvm", "tcg"}
            : std::vector<std::string>{"tcg"};
    EXPECT_EQ(want, accels);
  }
}

// The state of the device comes in as text, so these rows give the same result on a host with or
// without /dev/kvm. An explicit "kvm" overrules the PVM objection, as the last row shows against
// the one before it, but it does not overrule a device that makes no VM.
TEST(QEMU_WANTS_KVM_TEST, SettingDeviceAndKindDecide) {
  struct ROW {
    const char* accel;
    const char* device;  // "" when /dev/kvm made a VM
    bool pvm_only;
    bool kvm;
    const char* why;  // a part of the reason; "" when KVM is used
  } rows[] = {
      {"", "", false, true, ""},
      {"kvm", "", false, true, ""},
      {"tcg", "", false, false, "the qemu_accel setting is tcg"},
      {"", "/dev/kvm: No such file or directory", false, false,
       "/dev/kvm: No such file"},
      {"kvm", "/dev/kvm makes no VM: EPERM", false, false, "makes no VM"},
      {"", "", true, false, "PVM"},
      {"kvm", "", true, true, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.accel) + "/" + row.device +
                 (row.pvm_only ? "/pvm" : ""));
    // The old text shows that a decision for KVM empties the reason rather than leaving what the
    // caller had in it.
    std::string why = "stale";
    EXPECT_EQ(row.kvm, kvm_decision(row.accel, row.device, row.pvm_only, &why));
    if (*row.why) {
      EXPECT_NE(std::string::npos, why.find(row.why)) << why;
    } else {
      EXPECT_EQ("", why);
    }
  }
  std::string why;
  // With the setting at tcg the answer does not depend on the host's device, so the function that
  // takes no device text can be checked here too.
  EXPECT_FALSE(qemu_wants_kvm("tcg", &why));
  EXPECT_EQ("the qemu_accel setting is tcg", why);
}

TEST(QEMU_ARGUMENTS_TEST, DevicesSharesAndForwards) {
  QEMU_MACHINE m = small_machine();
  m.disk = "/slot/disk.vdi";
  m.floppy = "/slot/floppy.img";
  // qemu_arguments does not get the size from the image: a floppy without it is refused.
  // launch_qemu fills it in from the file, but this test never launches, so it sets the number
  // itself.
  m.floppy_bytes = 28672;
  m.guest_log_path = "/slot/guest.log";
  m.guest_net_path = "/slot/guest-net.txt";
  m.facts_path = "/slot/facts";
  // The last field makes a share read-only: "ro" gets readonly=on below and "shared" does not. The
  // ids share0 and share1 come from the position in this list and tie each -fsdev to its -device.
  m.shares = {{"shared", "/slot/shared", false}, {"ro", "/data", true}};
  m.forwards = {{false, 8080, 80}, {true, 5353, 53}};
  std::vector<std::string> a = args_of(m);
  EXPECT_EQ("if=virtio,id=disk0,format=vdi,file=/slot/disk.vdi",
            value_after(a, "-drive", "if=virtio"));
  EXPECT_EQ("if=floppy,format=raw,file=/slot/floppy.img",
            value_after(a, "-drive", "if=floppy"));
  EXPECT_EQ("file,id=guestlog,append=on,path=/slot/guest.log",
            value_after(a, "-chardev", "file,id=guestlog"));
  EXPECT_EQ("file,id=guestnet,append=on,path=/slot/guest-net.txt",
            value_after(a, "-chardev", "file,id=guestnet"));
  // The guest knows its ports by their order: console, log, traffic.
  EXPECT_EQ((std::vector<std::string>{"chardev:console", "chardev:guestlog",
                                      "chardev:guestnet"}),
            serial_ports(a));
  EXPECT_EQ(
      "local,security_model=mapped-xattr,id=share0,path=/slot/shared",
      value_after(a, "-fsdev", "local,security_model=mapped-xattr,id=share0"));
  EXPECT_EQ(
      "local,security_model=mapped-xattr,id=share1,readonly=on,path=/data",
      value_after(a, "-fsdev", "local,security_model=mapped-xattr,id=share1"));
  EXPECT_EQ("virtio-9p-pci,fsdev=share0,mount_tag=shared",
            value_after(a, "-device", "virtio-9p-pci,fsdev=share0"));
  EXPECT_EQ("virtio-9p-pci,fsdev=share1,mount_tag=ro",
            value_after(a, "-device", "virtio-9p-pci,fsdev=share1"));
  EXPECT_EQ(
      "user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:8080-:80,"
      "hostfwd=udp:127.0.0.1:5353-:53",
      value_after(a, "-netdev"));
  EXPECT_EQ("virtio-net-pci,netdev=net0",
            value_after(a, "-device", "virtio-net"));
  EXPECT_EQ("name=opt/guest/env,file=/slot/facts",
            value_after(a, "-fw_cfg", "name=opt/guest/env"));
  EXPECT_EQ("name=opt/guest/floppy,string=28672",
            value_after(a, "-fw_cfg", "name=opt/guest/floppy"));
  // A snapshot's overlay on the disk.
  m.disk = "/slot/Snapshots/{u}.qcow2";
  // The format was left unset above and came out as vdi. An overlay needs its own format named, or
  // QEMU would be told to read a qcow2 file as VDI.
  m.disk_format = "qcow2";
  EXPECT_EQ("if=virtio,id=disk0,format=qcow2,file=/slot/Snapshots/{u}.qcow2",
            value_after(args_of(m), "-drive", "if=virtio"));
}

// Without a log the second port is still made, as "null". Were it left out, the traffic port would
// move up to second place and the guest would write its traffic where it expects the log.
TEST(QEMU_ARGUMENTS_TEST, TrafficPortStaysThirdWithoutALog) {
  QEMU_MACHINE m = small_machine();
  m.guest_net_path = "/slot/net.txt";
  EXPECT_EQ(
      (std::vector<std::string>{"chardev:console", "null", "chardev:guestnet"}),
      serial_ports(args_of(m)));
}

TEST(QEMU_ARGUMENTS_TEST, NoNetworkMeansNoCard) {
  QEMU_MACHINE m = small_machine();
  m.network = false;
  std::vector<std::string> a = args_of(m);
  EXPECT_EQ(0u, count_of(a, "-netdev"));
  EXPECT_EQ("", value_after(a, "-device", "virtio-net"));
}

// A comma in a path would otherwise start an option of its own.
TEST(QEMU_ARGUMENTS_TEST, CommasInValuesAreDoubled) {
  // QEMU splits an option's value at single commas and reads a doubled one as a plain comma. Each
  // value here carries a setting that would change the machine if it were split off, such as
  // snapshot=on after the disk's path.
  QEMU_MACHINE m = small_machine();
  m.disk = "/a,snapshot=on/d.vdi";
  m.shares = {{"x,y", "/s,security_model=passthrough", false}};
  m.monitor_socket = "/m,server=off";
  std::vector<std::string> a = args_of(m);
  EXPECT_EQ("if=virtio,id=disk0,format=vdi,file=/a,,snapshot=on/d.vdi",
            value_after(a, "-drive", "if=virtio"));
  EXPECT_EQ(
      "local,security_model=mapped-xattr,id=share0,"
      "path=/s,,security_model=passthrough",
      value_after(a, "-fsdev"));
  EXPECT_EQ("virtio-9p-pci,fsdev=share0,mount_tag=x,,y",
            value_after(a, "-device", "virtio-9p-pci"));
  EXPECT_EQ("socket,id=mon,server=on,wait=off,path=/m,,server=off",
            value_after(a, "-chardev", "socket,"));
}

// Each row changes one thing in a record that is otherwise accepted, so the refusal can only come
// from that change. The lambdas capture nothing, which is what lets them be stored as plain
// function pointers.
TEST(QEMU_ARGUMENTS_TEST, RefusesBadRecords) {
  struct ROW {
    const char* what;
    void (*change)(QEMU_MACHINE*);
  } rows[] = {
      {"no kernel", [](QEMU_MACHINE* m) { m->kernel = ""; }},
      {"no initrd", [](QEMU_MACHINE* m) { m->initrd = ""; }},
      {"no monitor", [](QEMU_MACHINE* m) { m->monitor_socket = ""; }},
      {"no console", [](QEMU_MACHINE* m) { m->console_path = ""; }},
      {"no memory", [](QEMU_MACHINE* m) { m->memory_mb = 0; }},
      {"no cpu", [](QEMU_MACHINE* m) { m->cpus = 0; }},
      {"empty share name",
       [](QEMU_MACHINE* m) {
         m->shares = {{"", "/s", false}};
       }},
      {"share name with /",
       [](QEMU_MACHINE* m) {
         m->shares = {{"../x", "/s", false}};
       }},
      {"share without path",
       [](QEMU_MACHINE* m) {
         m->shares = {{"s", "", false}};
       }},
      {"host port 0",
       [](QEMU_MACHINE* m) {
         m->forwards = {{false, 0, 80}};
       }},
      {"guest port too big",
       [](QEMU_MACHINE* m) {
         // One above the largest port a 16-bit number holds, 65535.
         m->forwards = {{false, 80, 65536}};
       }},
      {"floppy without size",
       [](QEMU_MACHINE* m) { m->floppy = "/slot/floppy.img"; }},
      // It would reach the drive's options unescaped.
      {"disk format with an option",
       [](QEMU_MACHINE* m) {
         m->disk = "/slot/d.qcow2";
         m->disk_format = "qcow2,snapshot=on";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QEMU_MACHINE m = small_machine();
    row.change(&m);
    // A refusal must leave the caller's vector as it was, with no half-built argument list in it.
    std::vector<std::string> a = {"untouched"};
    EXPECT_EQ(-EINVAL, qemu_arguments(m, &a));
    EXPECT_EQ(std::vector<std::string>{"untouched"}, a);
  }
}

// Values are written as they are, without quoting: "$(x)" stays literal and an empty value is
// allowed. A line break is refused because each fact is one line: "a\nB=c" under NAME would read
// back as a second fact, B. The refused names are empty, in lower case, start with a digit, or
// hold a character such as '-', a blank or '='.
TEST(QEMU_FACTS_TEST, TextAndRefusals) {
  std::string text;
  ASSERT_EQ(0, qemu_facts_text({{"VBOXSIM_VM_NAME", "my vm $(x)"},
                                {"VBOXSIM_CPUS", "2"},
                                {"VBOXSIM_DVD", ""}},
                               &text));
  EXPECT_EQ("VBOXSIM_VM_NAME=my vm $(x)\nVBOXSIM_CPUS=2\nVBOXSIM_DVD=\n", text);
  struct ROW {
    const char* name;
    const char* value;
  } bad[] = {{"", "x"},    {"lower", "x"}, {"1ABC", "x"},      {"A-B", "x"},
             {"A B", "x"}, {"A=B", "x"},   {"NAME", "a\nB=c"}, {"NAME", "a\r"}};
  for (const auto& row : bad) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    EXPECT_EQ(-EINVAL, qemu_facts_text({{row.name, row.value}}, &text));
  }
}

class QEMU_LAUNCH_TEST : public SLOT_DIR_TEST {
 protected:
  // A stand-in program that records its arguments, one a line, in
  // fake-qemu.args; returns its path.
  std::string fake_qemu() {
    // printf uses its format again for each argument, which gives one line apiece. "$0" is the
    // path the script was started by, so the record lands beside the script. The chmod uses a
    // relative name and the return value a full one, so the slot must be the working directory.
    write_file("fake-qemu", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    EXPECT_EQ(0, chmod("fake-qemu", 0755));
    return slot + "/fake-qemu";
  }
};

TEST_F(QEMU_LAUNCH_TEST, MissingProgramIsReportedAtOnce) {
  QEMU_MACHINE m = small_machine();
  m.program = "no-such-qemu-program";
  m.facts_path = slot + "/facts";
  m.facts = {{"VBOXSIM_CPUS", "1"}};
  // A value no launch would hand out, so the check below shows that a failed launch leaves the
  // caller's pid alone.
  int pid = -7;
  // The exec fails in the new process, yet its error comes back as this call's own result; the
  // caller need not wait for a child to learn of it.
  EXPECT_EQ(-ENOENT, launch_qemu(m, slot + "/out.log", true, &pid));
  EXPECT_EQ(-7, pid);
  // The facts were written before the exec was tried.
  EXPECT_EQ("VBOXSIM_CPUS=1\n", read_file("facts"));
}

TEST_F(QEMU_LAUNCH_TEST, RunsTheProgramWithTheArguments) {
  // The exact vector, with no shell between.
  QEMU_MACHINE m = small_machine();
  m.program = fake_qemu();
  // A shell would split this at the blank, strip the quotes or expand $HOME. It has to arrive as a
  // single unchanged argument.
  m.append = "console=ttyS0 a='$HOME'";
  int pid = 0;
  ASSERT_EQ(0, launch_qemu(m, slot + "/out.log", true, &pid));
  ASSERT_GT(pid, 0);
  int status = 0;
  // The wait does two jobs: it shows that the pid is a direct child of this process, and it makes
  // sure the script has finished writing its arguments before they are read.
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> want;
  // The expected vector is built from the same record, so the launch may add, drop or reorder
  // nothing.
  ASSERT_EQ(0, qemu_arguments(m, &want));
  std::string lines;
  for (const auto& w : want) lines += w + "\n";
  EXPECT_EQ(lines, read_file("fake-qemu.args"));
}

TEST_F(QEMU_LAUNCH_TEST, FloppySizeComesFromTheImage) {
  // The record's floppy_bytes is left unset. The 1234 in the arguments can therefore only come
  // from the size of this file.
  write_file("floppy.img", std::string(1234, 'f'));
  QEMU_MACHINE m = small_machine();
  m.program = fake_qemu();
  m.floppy = slot + "/floppy.img";
  int pid = 0;
  ASSERT_EQ(0, launch_qemu(m, slot + "/out.log", true, &pid));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_NE(
      std::string::npos,
      read_file("fake-qemu.args").find("name=opt/guest/floppy,string=1234\n"));

  // The size is needed before the arguments can be built, so a missing image ends the launch with
  // its own error and no pid.
  m.floppy = slot + "/no-such-floppy.img";
  pid = 0;
  EXPECT_EQ(-ENOENT, launch_qemu(m, slot + "/out.log", true, &pid));
  EXPECT_EQ(0, pid);
}

TEST_F(QEMU_LAUNCH_TEST, BadRecordStartsNothing) {
  QEMU_MACHINE m = small_machine();
  m.kernel = "";
  int pid = 0;
  EXPECT_EQ(-EINVAL, launch_qemu(m, slot + "/out.log", true, &pid));
  EXPECT_EQ(0, pid);
}

// ESC[K erases to the end of the line and ESC[D steps one column left. In the second row "s" is
// written and stepped back over, then "st", then "sto", until the line reads "stop"; that equals
// the command, so it is dropped as the echo. In the last row the first line is not the command, so
// it is kept. CR LF becomes a plain newline.
TEST(QEMU_MONITOR_TEXT_TEST, ReplyWithoutEchoAndEscapes) {
  struct ROW {
    const char* raw;
    const char* command;
    const char* reply;
  } rows[] = {
      {"info status\r\nVM status: running\r\n", "info status",
       "VM status: running\n"},
      // The line editor redraws the line after each character typed.
      {"s\033[K\033[Dst\033[K\033[D\033[Dsto\033[K\033[D\033[D\033[Dstop"
       "\033[K\r\n",
       "stop", ""},
      {"i\033[K\033[Din\033[K\033[D\033[Dinfo status\033[K\r\n"
       "VM status: paused\r\n",
       "info status", "VM status: paused\n"},
      {"stop\r\n", "stop", ""},
      {"", "stop", ""},
      {"unknown command: 'x'\r\n", "frob", "unknown command: 'x'\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(row.reply, monitor_reply_text(row.raw, row.command));
  }
}

// The words count only where the reply starts with them. An "Error:" further along the line is
// ordinary output, as the last row shows.
TEST(QEMU_MONITOR_TEXT_TEST, Refusals) {
  struct ROW {
    const char* reply;
    bool refused;
  } rows[] = {
      {"Error: Device 'nosuch' not found\n", true},
      {"unknown command: 'frob'\n", true},
      {"", false},
      {"VM status: running\n", false},
      {"note: Error: in the middle\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(row.refused, monitor_refused(row.reply));
  }
}

// Only the first word after the label is the status, so "paused (suspended)" gives "paused". A
// reply without the label gives an empty string, not an error.
TEST(QEMU_MONITOR_TEXT_TEST, Status) {
  struct ROW {
    const char* reply;
    const char* status;
  } rows[] = {
      {"VM status: running\n", "running"},
      {"VM status: paused\n", "paused"},
      {"VM status: paused (suspended)\n", "paused"},
      {"VM status: shutdown\n", "shutdown"},
      {"something else\n", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(row.status, monitor_status(row.reply));
  }
}

// A monitor stand-in: greets, then answers each line with `answer(line)`
// and a prompt, echoing the line with escape sequences as QEMU does; ends
// the connection on "quit".
class QEMU_MONITOR_TEST : public SLOT_DIR_TEST {
 protected:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    path = slot + "/mon.sock";
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path has to be strictly shorter than the field: the memset has zeroed the structure, and
    // the byte left over ends the string.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(0,
              bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // Listening starts before the thread does, so a test may connect at once: the connection waits
    // in the queue until serve() accepts it.
    ASSERT_EQ(0, listen(listener, 1));
    server = std::thread([this] { serve(); });
  }
  // The order matters. Closing the client ends serve()'s read loop, and shutting down the listener
  // wakes an accept that no client ever reached; without both, the join could wait forever. The
  // listener is closed only after the join, so its number cannot be reused while the thread still
  // works with it. The thread is not joinable if SetUp failed before starting it.
  void TearDown() override {
    monitor_close(&mon);
    shutdown(listener, SHUT_RDWR);
    if (server.joinable()) server.join();
    close(listener);
    SLOT_DIR_TEST::TearDown();
  }
  void serve() {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    const std::string prompt = "(qemu) ";
    std::string greet = "QEMU 7.2 monitor - type 'help'\r\n" + prompt;
    // MSG_NOSIGNAL turns a write to a client that has gone into an error. A SIGPIPE would end the
    // whole test program.
    send(fd, greet.data(), greet.size(), MSG_NOSIGNAL);
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      // No reply and no prompt are sent: the client sees the connection end, as when QEMU itself
      // quits.
      if (line == "quit") break;
      std::string out;
      // For "stop" this sends "s" and one step left, "st" and two, "sto" and three, and then the
      // whole line: the same bytes as the "stop" row in ReplyWithoutEchoAndEscapes.
      for (size_t i = 1; i < line.size(); ++i) {
        out += line.substr(0, i) + "\033[K";
        for (size_t j = 0; j < i; ++j) out += "\033[D";
      }
      out += line + "\033[K\r\n";
      if (line == "info status") out += "VM status: paused\r\n";
      if (line == "cont now") out += "Error: too many arguments\r\n";
      // A long answer arrives in pieces.
      if (line == "info long") out += std::string(10000, 'x') + "\r\n";
      out += prompt;
      send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      line.clear();
    }
    close(fd);
  }

  std::string path;
  int listener = -1;
  std::thread server;
  QEMU_MONITOR mon;
};

TEST_F(QEMU_MONITOR_TEST, CommandsRepliesAndQuit) {
  ASSERT_EQ(0, monitor_connect(path, 10, &mon));
  std::string reply;
  EXPECT_EQ(0, monitor_command(&mon, "stop", 10, &reply));
  EXPECT_EQ("", reply);
  EXPECT_EQ(0, monitor_command(&mon, "info status", 10, &reply));
  EXPECT_EQ("paused", monitor_status(reply));
  EXPECT_EQ(0, monitor_command(&mon, "info long", 10, &reply));
  EXPECT_EQ(std::string(10000, 'x') + "\n", reply);
  // A line break inside a command would make two commands with two prompts, and later replies
  // would be matched to the wrong command. The calls after this one still get their own replies,
  // so the refusal left the session in step.
  EXPECT_EQ(-EINVAL, monitor_command(&mon, "stop\ninfo status", 10, &reply));
  // A refusal by the monitor is an error, but the reply is still handed over so that the caller
  // can report its text. The connection stays usable, as the next command shows.
  EXPECT_EQ(-EIO, monitor_command(&mon, "cont now", 10, &reply));
  EXPECT_EQ("Error: too many arguments\n", reply);
  EXPECT_EQ(0, monitor_command(&mon, "info status", 10, &reply));
  EXPECT_EQ("paused", monitor_status(reply));
  // For "quit" the end of the connection counts as success, and the descriptor is set to -1. A
  // later command then fails with -EPIPE.
  EXPECT_EQ(0, monitor_command(&mon, "quit", 10, &reply));
  EXPECT_EQ(-1, mon.fd);
  EXPECT_EQ(-EPIPE, monitor_command(&mon, "cont", 10, &reply));
}

TEST(QEMU_MONITOR_CONNECT_TEST, NoSocketTimesOut) {
  QEMU_MONITOR mon;
  // A missing socket file is reported as a timeout, not as -ENOENT, and the descriptor stays at
  // -1. The short limit keeps the test quick.
  EXPECT_EQ(-ETIMEDOUT,
            monitor_connect("/nonexistent-dir/mon.sock", 0.1, &mon));
  EXPECT_EQ(-1, mon.fd);
}

}  // namespace
}  // namespace vboxsim
