// The qemu backend's plain parts: the machine a VM's settings make, the
// screen picture QEMU writes, and a start that cannot power up. None of
// these runs QEMU.
#include "tools/vboxsim/qemu_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>

#include "tools/vboxsim/tests/sim_fixture.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {
namespace {

// Fixture for turning VM records into a QEMU_MACHINE. It holds the three inputs (settings,
// registry, VM record) and puts the files they name in the slot directory. A test changes one
// part, calls make() and looks at the machine or at error. Members are public because the table
// lambdas reach them through a QEMU_MACHINE_OF pointer, which protected access would refuse. Tests
// mix relative names with slot paths, so the working directory must be the slot.
class QEMU_MACHINE_OF : public SLOT_DIR_TEST {
 public:
  void SetUp() override {
    SLOT_DIR_TEST::SetUp();
    // Runs after the base SetUp, since the paths it builds need slot.
    reset();
  }

  // A machine with every part; each case of a table starts from it.
  void reset() {
    // Fresh records first: attach() and the folder lines below append, so a second reset() would
    // otherwise double the media and keep the last row's change.
    settings = SIM_SETTINGS();
    reg = REGISTRY();
    vm = VM_RECORD();
    ASSERT_EQ(0, make_dirs(slot + "/image"));
    write_file("image/vmlinuz", "kernel");
    write_file("image/initrd.img", "initrd");
    // The text matters: a disk starting with "#!/bin/sh" is refused as a script guest, as a row
    // below shows.
    write_file("disk.vdi", "<<< VDI image >>>");
    write_file("floppy.img", "floppy");
    settings.qemu_image = slot + "/image";
    vm.name = "job";
    vm.uuid = "0f0e0d0c-0000-4000-8000-000000000001";
    vm.settings_file = slot + "/vms/job/job.vbox";
    vm.settings["memory"] = "256";
    vm.settings["cpus"] = "2";
    vm.controllers.push_back(CONTROLLER());
    vm.controllers.back().name = "IDE";
    // The disk must be attached first: link_out below changes its path as reg.media[0].
    attach("hdd", "d1", slot + "/disk.vdi", 0);
    attach("fdd", "f1", slot + "/floppy.img", 1);
    vm.shared_folders.push_back({"shared", slot + "/shared", false, false});
    vm.shared_folders.push_back({"in", slot + "/in", false, true});
  }

  // Lets a table lambda write a slot file through its fixture pointer.
  void put(const std::string& name, const std::string& text) {
    write_file(name, text);
  }

  // Records both halves of a medium: the attachment names it only by uuid, and the registry entry
  // with the same uuid holds its path. The controller name must match the one reset() adds.
  void attach(const std::string& type, const std::string& uuid,
              const std::string& path, int port) {
    ATTACHMENT a;
    a.controller = "IDE";
    a.type = type;
    a.medium_uuid = uuid;
    a.port = port;
    vm.attachments.push_back(a);
    MEDIUM_RECORD m;
    m.uuid = uuid;
    m.path = path;
    reg.media.push_back(m);
  }

  int make(QEMU_MACHINE* m) {
    // Cleared so that a message from an earlier call cannot satisfy this call's check.
    error.clear();
    return qemu_machine_of(settings, reg, vm, true, m, &error);
  }

  using SLOT_DIR_TEST::slot;
  SIM_SETTINGS settings;
  REGISTRY reg;
  VM_RECORD vm;
  std::string error;
};

TEST_F(QEMU_MACHINE_OF, TakesTheVmsSettingsMediaFoldersAndForwards) {
  // A rule has six comma-separated fields: name, protocol, host address, host port, guest address,
  // guest port. Either address may be empty, which still leaves its commas, so "web,tcp,,8080,,80"
  // gives host port 8080 and guest port 80. The protocol is taken in upper case too.
  vm.forwards = {"web,tcp,,8080,,80", "dns,UDP,0.0.0.0,5353,10.0.2.15,53"};
  QEMU_MACHINE m;
  ASSERT_EQ(0, make(&m)) << error;
  EXPECT_EQ(slot + "/image/vmlinuz", m.kernel);
  EXPECT_EQ(slot + "/image/initrd.img", m.initrd);
  EXPECT_EQ(256, m.memory_mb);
  EXPECT_EQ(2, m.cpus);
  EXPECT_EQ(slot + "/disk.vdi", m.disk);
  EXPECT_EQ(slot + "/floppy.img", m.floppy);
  // The length of the text "floppy" that reset() wrote.
  EXPECT_EQ(6, m.floppy_bytes);
  ASSERT_EQ(2u, m.shares.size());
  EXPECT_EQ("shared", m.shares[0].name);
  EXPECT_FALSE(m.shares[0].read_only);
  EXPECT_EQ("in", m.shares[1].name);
  EXPECT_TRUE(m.shares[1].read_only);
  // Whatever host address a rule names, QEMU listens on 127.0.0.1 only.
  ASSERT_EQ(2u, m.forwards.size());
  EXPECT_FALSE(m.forwards[0].udp);
  EXPECT_EQ(8080, m.forwards[0].host_port);
  EXPECT_EQ(80, m.forwards[0].guest_port);
  EXPECT_TRUE(m.forwards[1].udp);
  EXPECT_EQ(5353, m.forwards[1].host_port);
  EXPECT_EQ(53, m.forwards[1].guest_port);
  EXPECT_TRUE(m.network);
  EXPECT_EQ(slot + "/vms/job/qemu-monitor.sock", m.monitor_socket);
  std::string facts;
  ASSERT_EQ(0, qemu_facts_text(m.facts, &facts));
  EXPECT_EQ("VBOXSIM_VM_NAME=job\nVBOXSIM_VM_UUID=" + vm.uuid +
                "\nVBOXSIM_CPUS=2\nVBOXSIM_MEMORY_MB=256\nVBOXSIM_RESTORED=1\n",
            facts);

  // The same m is filled again, so empty paths here also show that the old disk and floppy do not
  // linger. The registry still lists both media; without an attachment they are not used.
  vm.settings["nic1"] = "none";
  vm.attachments.clear();
  ASSERT_EQ(0, make(&m)) << error;
  EXPECT_FALSE(m.network);
  EXPECT_EQ("", m.disk);
  EXPECT_EQ("", m.floppy);
}

TEST_F(QEMU_MACHINE_OF, RefusesWhatMakesNoMachine) {
  struct ROW {
    const char* what;
    std::function<void(QEMU_MACHINE_OF*)> change;
    const char* error;  // a part of the message
  };
  const ROW rows[] = {
      {"no image setting",
       [](QEMU_MACHINE_OF* t) { t->settings.qemu_image = ""; }, "qemu_image"},
      {"no kernel", [](QEMU_MACHINE_OF*) { unlink("image/vmlinuz"); },
       "/image/vmlinuz"},
      {"no initrd", [](QEMU_MACHINE_OF*) { unlink("image/initrd.img"); },
       "/image/initrd.img"},
      {"a script guest as the disk",
       [](QEMU_MACHINE_OF* t) {
         t->put("disk.vdi", "#!/bin/sh\nexec sleep 600\n");
       },
       "is a script guest"},
      {"a floppy that is gone", [](QEMU_MACHINE_OF*) { unlink("floppy.img"); },
       "cannot read the floppy image"},
      {"a rule of five fields",
       [](QEMU_MACHINE_OF* t) { t->vm.forwards = {"web,tcp,,8080,80"}; },
       "bad NAT rule 'web,tcp,,8080,80'"},
      {"a protocol that is neither",
       [](QEMU_MACHINE_OF* t) { t->vm.forwards = {"x,sctp,,8080,,80"}; },
       "bad NAT rule"},
      {"host port 0",
       [](QEMU_MACHINE_OF* t) { t->vm.forwards = {"x,tcp,,0,,80"}; },
       "bad NAT rule"},
      {"guest port past 65535",
       [](QEMU_MACHINE_OF* t) { t->vm.forwards = {"x,tcp,,8080,,65536"}; },
       "bad NAT rule"},
      {"a port with a suffix",
       [](QEMU_MACHINE_OF* t) { t->vm.forwards = {"x,tcp,,80x,,80"}; },
       "bad NAT rule"},
      {"a share name with a slash",
       [](QEMU_MACHINE_OF* t) { t->vm.shared_folders[0].name = "a/b"; },
       "do not make a QEMU machine"},
      {"a VM name with a line break",
       [](QEMU_MACHINE_OF* t) { t->vm.name = "job\nVBOXSIM_X=1"; },
       "do not make a QEMU machine"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    // Restores the files as well as the records: a row that unlinks the kernel must not make the
    // next row fail for that reason.
    reset();
    row.change(this);
    QEMU_MACHINE m;
    m.memory_mb = 7;  // must stay untouched
    EXPECT_EQ(-EINVAL, make(&m));
    EXPECT_NE(std::string::npos, error.find(row.error)) << error;
    EXPECT_EQ(7, m.memory_mb);
  }
}

// An image other tasks may share is never written: QEMU gets no such disk
// as the one it writes, while an overlay on it in the slot is fine.
TEST_F(QEMU_MACHINE_OF, RefusesToWriteADiskOtherTasksMayShare) {
  struct ROW {
    const char* what;
    std::function<void(QEMU_MACHINE_OF*)> change;
    const char* error;  // a part of the message; "" when it is taken
  };
  // The task's disk links to the project's image, outside the task's
  // directory.
  auto link_out = [](QEMU_MACHINE_OF* t) {
    // ASSERT in a lambda leaves only the lambda; the row would still go on to make().
    ASSERT_EQ(0, make_dirs(t->slot + "/task"));
    ASSERT_EQ(0, make_dirs(t->slot + "/project"));
    ASSERT_EQ(0, rename("disk.vdi", "project/image.vdi"));
    // A relative target is resolved from the link's own directory, so this reaches
    // project/image.vdi in the slot. Both directories are in the slot, but the target is outside
    // task, the directory of the medium's path.
    ASSERT_EQ(0, symlink("../project/image.vdi", "task/disk.vdi"));
    t->reg.media[0].path = t->slot + "/task/disk.vdi";
  };
  const ROW rows[] = {
      {"a copy in the slot", [](QEMU_MACHINE_OF*) {}, ""},
      {"a link beside its target",
       [](QEMU_MACHINE_OF*) {
         ASSERT_EQ(0, rename("disk.vdi", "real.vdi"));
         ASSERT_EQ(0, symlink("real.vdi", "disk.vdi"));
       },
       ""},
      {"a link into a folder of the slot",
       [](QEMU_MACHINE_OF*) {
         ASSERT_EQ(0, make_dirs("images"));
         ASSERT_EQ(0, rename("disk.vdi", "images/disk.vdi"));
         ASSERT_EQ(0, symlink("images/disk.vdi", "disk.vdi"));
       },
       ""},
      {"a link out of the slot", link_out,
       "/project/image.vdi, outside its directory"},
      {"a second name of the file",
       [](QEMU_MACHINE_OF*) { ASSERT_EQ(0, link("disk.vdi", "other.vdi")); },
       "2 names (hard links)"},
      {"a link out of the slot under an overlay",
       [link_out](QEMU_MACHINE_OF* t) {
         link_out(t);
         ASSERT_EQ(0, make_dirs(t->slot + "/vms/job/Snapshots"));
         // The list of disk layers in the Snapshots folder beside job.vbox, with tab-separated
         // fields. Its base is the same linked disk that the earlier row refuses; it passes here
         // because the top layer is an overlay, {a}.qcow2, and that is what gets written.
         t->put("vms/job/Snapshots/qemu-disks.txt",
                "base\t" + t->slot +
                    "/task/disk.vdi\ntop\t{a}.qcow2\nimage\t{a}.qcow2\t\n");
       },
       ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    // Rewriting the files is not enough here: a leftover disk.vdi link would send the write to its
    // target, and old names would make symlink() or link() fail. The glob keeps the slot directory
    // itself, so relative names still work.
    ASSERT_EQ(0, system(("rm -rf " + slot + "/*").c_str()));
    reset();
    row.change(this);
    QEMU_MACHINE m;
    int rc = make(&m);
    if (*row.error) {
      // A shared disk gives -EPERM, unlike the -EINVAL of settings that make no machine.
      EXPECT_EQ(-EPERM, rc);
      EXPECT_NE(std::string::npos, error.find(row.error)) << error;
      EXPECT_NE(std::string::npos, error.find("copy the image into the slot"))
          << error;
    } else {
      EXPECT_EQ(0, rc) << error;
    }
  }
}

TEST(QEMU_MONITOR_PATH, BesideTheVmUnlessTooLongForASocket) {
  VM_RECORD vm;
  vm.uuid = "0f0e0d0c-0000-4000-8000-000000000001";
  vm.settings_file = "/tmp/home/VMs/job/job.vbox";
  EXPECT_EQ("/tmp/home/VMs/job/qemu-monitor.sock", qemu_monitor_path(vm));
  // The path beside the VM would be 5 + 120 + 18 = 143 characters, past the 108 bytes Linux allows
  // for a socket address. The fallback in /tmp has 59, and the uuid keeps VMs apart.
  vm.settings_file = "/tmp/" + std::string(120, 'd') + "/job.vbox";
  EXPECT_EQ("/tmp/vboxsim-qemu-" + vm.uuid + ".sock", qemu_monitor_path(vm));
}

TEST(PARSE_PPM, ReadsQemusScreendumpAndRefusesTheRest) {
  // Six bytes, three for each pixel: right for 2 x 1 and for 1 x 2.
  const std::string pixels = "\x01\x02\x03\x04\x05\x06";
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_EQ(0, parse_ppm("P6\n2 1\n255\n" + pixels, &w, &h, &rgb));
  EXPECT_EQ(2, w);
  EXPECT_EQ(1, h);
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.end()), rgb);
  // Header fields may be parted by any run of blanks, tabs or line breaks.
  ASSERT_EQ(0, parse_ppm("P6 1  2\t255 " + pixels, &w, &h, &rgb));
  EXPECT_EQ(1, w);
  EXPECT_EQ(2, h);

  // Several rows have just one thing wrong. The 16-bit row has the right length, 1 x 1 x 3 samples
  // x 2 bytes = 6, so only its maximum value can refuse it. "0000002" is a plain 2 that matches
  // the pixels but has seven digits. The huge size needs about 3 * 10^12 bytes, more than a 32-bit
  // product can hold.
  struct ROW {
    const char* what;
    std::string data;
  } rows[] = {
      {"empty", ""},
      {"ASCII pixels", "P3\n2 1\n255\n1 2 3 4 5 6\n"},
      {"no space after the magic", "P62 1\n255\n" + pixels},
      {"a short picture", "P6\n2 1\n255\n" + pixels.substr(1)},
      {"a long picture", "P6\n2 1\n255\n" + pixels + "x"},
      {"16-bit samples", "P6\n1 1\n65535\n" + pixels},
      {"zero width", "P6\n0 1\n255\n"},
      {"no header end", "P6\n2 1\n255"},
      {"a huge size", "P6\n999999 999999\n255\n" + pixels},
      {"a size past six digits", "P6\n0000002 1\n255\n" + pixels},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    // A marker no picture could give, to show that a refused one leaves the width alone.
    w = h = -1;
    EXPECT_EQ(-EINVAL, parse_ppm(row.data, &w, &h, &rgb));
    EXPECT_EQ(-1, w);
  }
}

// Without a guest image the machine cannot power up: VBox.log says why
// and the VM is off again, with nothing left running.
struct QEMU_SETTING {
  // Sets the environment, which the commands a test runs inherit, so it must be constructed before
  // the first of them.
  QEMU_SETTING(const std::string& image) {
    setenv("VBOXSIM_BACKEND", "qemu", 1);
    setenv("VBOXSIM_QEMU_IMAGE", image.c_str(), 1);
  }
  // Runs also when an ASSERT returns early, so later tests in this process do not get the qemu
  // backend. It unsets the variables and does not bring back earlier values.
  ~QEMU_SETTING() {
    unsetenv("VBOXSIM_BACKEND");
    unsetenv("VBOXSIM_QEMU_IMAGE");
  }
};

TEST_F(SIM_TEST, QemuBackendWithoutAnImageFailsThePowerUp) {
  QEMU_SETTING qemu(slot + "/no-image");
  make_vm("job");
  RUN_RESULT r = vbm("startvm job --type headless");
  // startvm itself succeeds; the failure shows only afterwards, in the VM's state and log, hence
  // the wait before the log is read.
  EXPECT_EQ(0, r.status) << r.output;
  EXPECT_EQ("poweroff", wait_state("job", "poweroff", 60));
  std::string log = vm_log("job");
  EXPECT_NE(std::string::npos,
            log.find("GuestSim: the guest cannot start: no " + slot +
                     "/no-image/vmlinuz"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Power up failed")) << log;
  EXPECT_EQ("", vbm("list runningvms").output);
}

}  // namespace
}  // namespace vboxsim
