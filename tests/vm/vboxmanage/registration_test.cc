/*
 * Checks how a VBOX_VM is looked up, registered, cleared of stale machines and unregistered,
 * against a simulated VirtualBox. The fixture describes a job VM in slot 3; a test first brings
 * the simulator into some state with direct vboxmanage calls, may script failures with
 * write_rules, then calls the method under test. Its effect is judged from several sides: the
 * result, the log captured from stderr, the replay file of commands sent, and what the simulator
 * lists or stores afterwards. A capture has to start before the call whose log it takes and be
 * stopped before its text is compared. The tests without the fixture feed literal VBoxManage
 * output to the parsing functions.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "initdata/init_data.h"
#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/vm/vboxmanage/sim_vm.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/registration.h"

namespace {

// The helpers go straight to the simulator, so the state a test starts from does not depend on the
// VBOX_VM methods it checks. Files are written by relative name but handed to VirtualBox as paths
// in the slot, so the working directory has to be the slot.
class REGISTRATION_TEST : public SIM_VM_TEST {
 protected:
  // Both names start out equal. A test can therefore tell which one a method changes: removing a
  // stale machine puts that machine's UUID into vm_instance_name, while registering sets it back
  // to vm_base_name.
  void SetUp() override {
    SIM_VM_TEST::SetUp();
    init.slot = 3;
    vm.init_data = &init;
    vm.vm_base_name = vm.vm_instance_name = "orvik_job";
    vm.disk_file = "vm_image.vdi";
    vm.floppy_file = "floppy_3.img";
    vm.iso_file = "vm_isocontext.iso";
    vm.cache_file = "vm_cache.vdi";
    vm.detected_version = "7.2.4";
  }
  // Media lists and command lines show this full form, while the fields of vm hold the bare file
  // name. Comparisons with VirtualBox output need the full one.
  std::string in_slot(const std::string& file) { return slot + "/" + file; }
  // The content is just 4096 zero bytes, so tests that use it can check whether a file exists or
  // is registered, but nothing about its format.
  void image(const std::string& file) {
    write_file(file, std::string(4096, '\0'));
  }
  // Registers a VM with its folder in the slot; returns its UUID.
  std::string make_vm(const std::string& name) {
    std::string out = vboxmanage("createvm --name " + name +
                                 " --basefolder \"" + slot + "\" --register");
    // "UUID: " is 6 characters long and a UUID in text form 36, so for "UUID: 7f05..." the result
    // starts at the 7. Output without the label, as after a refused createvm, gives an empty
    // string.
    size_t at = out.find("UUID: ");
    return at == std::string::npos ? "" : out.substr(at + 6, 36);
  }
  void add_controller(const std::string& vm_name, const std::string& ctl,
                      const std::string& bus) {
    vboxmanage("storagectl " + vm_name + " --name \"" + ctl + "\" --add " +
               bus);
  }
  // Writes the image before naming it to VirtualBox, because the medium must exist when it is
  // attached. The controller must have been added already.
  void attach(const std::string& vm_name, const std::string& ctl, int port,
              const std::string& type, const std::string& file) {
    image(file);
    vboxmanage("storageattach " + vm_name + " --storagectl \"" + ctl +
               "\" --port " + std::to_string(port) + " --device 0 --type " +
               type + " --medium \"" + in_slot(file) + "\"");
  }
  // The job's VM with the controllers, images and throttle group of a
  // built VM.
  void build_job_vm() {
    make_vm("orvik_job");
    add_controller("orvik_job", "Hard Disk Controller", "sata");
    // The cache disk counts only in ISO mode, where it takes port 1 beside the ISO on port 0.
    // Without ISO mode the cache flag is ignored and the ordinary disk takes port 0.
    if (vm.enable_isocontextualization) {
      attach("orvik_job", "Hard Disk Controller", 0, "dvddrive", vm.iso_file);
      if (vm.enable_cache_disk) {
        attach("orvik_job", "Hard Disk Controller", 1, "hdd", vm.cache_file);
      }
    } else {
      attach("orvik_job", "Hard Disk Controller", 0, "hdd", vm.disk_file);
    }
    if (vm.enable_floppyio) {
      add_controller("orvik_job", "Floppy Controller", "floppy");
      attach("orvik_job", "Floppy Controller", 0, "fdd", vm.floppy_file);
    }
    // The group is named after the VM with "_net" added. unregister_vm removes a group of just
    // this name, so the two must stay in step.
    vboxmanage(
        "bandwidthctl orvik_job add orvik_job_net --type network "
        "--limit 1024G");
  }
  std::string registry() {
    return read_file(vbox_home + "/vboxsim-registry.txt");
  }
  // Every medium VirtualBox knows, of the three kinds.
  std::string media() {
    // Joining the lists lets one search show that a path, or the whole slot, is gone from disks,
    // DVDs and floppies alike.
    return vboxmanage("list hdds") + vboxmanage("list dvds") +
           vboxmanage("list floppies");
  }
  // The replay file without the snapshot commands, which belong to
  // prune_snapshots.
  std::vector<std::string> commands() {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(replay())) {
      // The match needs the space on both sides, so a path or name that merely contains the word
      // does not drop a line.
      if (line.find(" snapshot ") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // Splits at newlines and drops whatever follows the last one: "a\nb\nc" gives "a" and "b".
  // Spaces at the end of a line are kept, which is why the expected commands end in one.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // Declared before vm, which keeps a pointer to it: members are destroyed in reverse order, so
  // the pointer stays valid for as long as vm exists.
  INIT_DATA init;
  vboxmanage::VBOX_VM vm;
};

// An empty part is found in any text, so a table row without an expected entry passes this check
// and needs a separate one for absence.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(REGISTRATION_TEST, QueryRegistration) {
  EXPECT_EQ(vm.query_vm_registration(), ERR_NOT_FOUND);
  make_vm("orvik_job");
  const std::string other = make_vm("other_vm");
  // Being registered and being logged as an error are separate outcomes. A lookup by UUID succeeds
  // with 0 and still logs an entry, whereas an unknown name gives ERR_NOT_FOUND and logs none.
  struct ROW {
    std::string name, rules;
    int result;
    std::string entry;  // the logged error entry's head, if any
  } rows[] = {
      {"orvik_job", "", 0, ""},
      {"orvik_nobody", "", ERR_NOT_FOUND, ""},
      // Found by UUID under another name: logged, but registered.
      {other, "", 0,
       "Error in registration for VM: 0\nArguments:\nVBoxManage -q showvminfo "
       "\"" +
           other + "\" --machinereadable \nOutput:\n"},
      {"orvik_job", "fail cmd=showvminfo code=E_FAIL\n", VBM_E_FAIL,
       "Error in registration for VM: -2147467259\nArguments:\n"},
  };
  // Counts the pauses the code asks for instead of spending them, so the check after the loop can
  // show that a failed query was not repeated.
  MANUAL_CLOCK clock;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name + " " + row.rules);
    write_rules(row.rules);
    // The lookup goes by vm_base_name. vm_instance_name stays "orvik_job" in all rows and must not
    // influence the result.
    vm.vm_base_name = row.name;
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.query_vm_registration(), row.result);
    std::string err = capture.stop();
    // Compared in both directions: rows with no expected entry must log no registration error at
    // all, and the others must log one. The next check then pins how that entry begins.
    EXPECT_EQ(has(err, "Error in registration"), !row.entry.empty());
    EXPECT_TRUE(has(err, row.entry));
  }
  EXPECT_EQ(clock.slept(), 0.0);  // never retried
}

TEST_F(REGISTRATION_TEST, RegisterExistingVmFromItsSettingsFile) {
  make_vm("orvik_job");
  vboxmanage("unregistervm orvik_job");  // keeps the settings file
  ASSERT_EQ(vm.query_vm_registration(), ERR_NOT_FOUND);
  ASSERT_TRUE(vm.vm_settings_file_exists());
  // A value that differs from the base name, so that the check below proves register_existing_vm
  // resets it and did not just find it right.
  vm.vm_instance_name = "some-uuid";

  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.register_existing_vm(), 0);
  // The whole message list is compared, so an additional error entry would fail the test even
  // though the result is 0.
  EXPECT_EQ(log_messages(capture.stop()),
            std::vector<std::string>{"Register VM. (orvik_job, slot#3)"});
  EXPECT_EQ(vm.vm_instance_name, "orvik_job");
  EXPECT_EQ(vm.query_vm_registration(), 0);
  EXPECT_TRUE(has(replay(), "VBoxManage -q registervm \"" + slot +
                                "/orvik_job/orvik_job.vbox\" \n"));
}

TEST_F(REGISTRATION_TEST, DiskIsRegistered) {
  // The ordinary disk counts whatever the two flags say. The cache counts only when ISO mode and
  // the cache flag are both set, so one flag alone gives false even though the file is there.
  struct ROW {
    const char* name;
    bool disk, cache, iso_flag, cache_flag, registered;
  } rows[] = {
      {"no images", false, false, false, false, false},
      {"disk", true, false, false, false, true},
      {"disk, ISO mode", true, false, true, true, true},
      {"cache in ISO mode", false, true, true, true, true},
      {"cache without ISO", false, true, false, true, false},
      {"cache without cache flag", false, true, true, false, false},
  };
  int n = 0;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Images of their own: VirtualBox keeps what it has opened once.
    vm.disk_file = "disk" + std::to_string(n) + ".vdi";
    // The counter moves on after its second use, so both names of a row share a number: disk0.vdi
    // and cache0.vdi, then disk1.vdi and cache1.vdi.
    vm.cache_file = "cache" + std::to_string(n++) + ".vdi";
    // No machine is made and nothing is attached here. The image file alone is enough for
    // disk_is_registered to answer true.
    if (row.disk) image(vm.disk_file);
    if (row.cache) image(vm.cache_file);
    vm.enable_isocontextualization = row.iso_flag;
    vm.enable_cache_disk = row.cache_flag;
    EXPECT_EQ(vm.disk_is_registered(), row.registered);
  }
}

TEST_F(REGISTRATION_TEST, StaleVmHoldingTheDiskIsRemovedByUuid) {
  // The stale machine has a name the job does not know, so it can be found only through the disk
  // it holds.
  const std::string stale = make_vm("orvik_old");
  add_controller("orvik_old", "Hard Disk Controller", "sata");
  attach("orvik_old", "Hard Disk Controller", 0, "hdd", vm.disk_file);
  ASSERT_TRUE(vm.disk_is_registered());

  STDERR_CAPTURE capture;  // unregister_vm's log lines
  EXPECT_EQ(vm.remove_stale_vm(), 0);
  // The log names the UUID and not "orvik_old", because remove_stale_vm has put the UUID into
  // vm_instance_name by the time unregister_vm writes the line.
  EXPECT_TRUE(has(capture.stop(), "Deregistering VM. (" + stale + ", slot#3)"));
  EXPECT_EQ(vm.vm_instance_name, stale);
  EXPECT_FALSE(has(vboxmanage("list vms"), "orvik_old"));
  EXPECT_FALSE(has(registry(), "orvik_old"));
  EXPECT_FALSE(has(media(), in_slot(vm.disk_file)));
  // The machine goes with --delete, yet the job still needs its disk image, so the medium is
  // closed without --delete and the file has to survive.
  EXPECT_TRUE(path_exists(vm.disk_file.c_str()));
  EXPECT_TRUE(has(replay(), "unregistervm \"" + stale + "\" --delete \n"));
  EXPECT_TRUE(
      has(replay(), "closemedium disk \"" + in_slot(vm.disk_file) + "\" \n"));
}

TEST(MEDIUM_USER_TEST, IsTheFirstUuidAfterTheUsersLabel) {
  // The user is recognised in the English and the Russian output, whether or not more users, more
  // fields or even a closing parenthesis follow. With two users the first one, u1, is taken.
  struct ROW {
    const char* output;
    bool found;
    const char* uuid;
  } rows[] = {
      {"UUID:           u0\nIn use by VMs:  a (UUID: u1)\n"
       "                b (UUID: u2)\n",
       true, "u1"},
      {"UUID:                 u0\nIn use by VMs:        a (UUID: u1)\n"
       "Location:             /s/d.vdi\n",
       true, "u1"},
      {"UUID:           u0\nИспользуется в ВМ: a (UUID: u1)\n", true, "u1"},
      {"In use by VMs:  a (UUID: u1", true, "u1"},
      {"UUID:           u0\nLocation:       /s/d.vdi\n", false, "kept"},
      // A "(UUID: " of anything but a user, say in a warning, is no user.
      {"WARNING: x (UUID: u9)\nUUID:           u0\n", false, "kept"},
      {"WARNING: x (UUID: u9)\nIn use by VMs:  a (UUID: u1)\n", true, "u1"},
      {"", false, "kept"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.output);
    // A preset value shows that the output parameter is left alone when no user is found, not
    // cleared.
    std::string uuid = "kept";
    EXPECT_EQ(vboxmanage::read_medium_user(row.output, uuid), row.found);
    EXPECT_EQ(uuid, row.uuid);
  }
}

TEST(MEDIUM_USER_TEST, EveryUserWithItsName) {
  // A name may contain spaces, and a snapshot in square brackets after the user is not a user
  // itself. Indented lines carry the list on, while a warning that starts in the first column is
  // not part of it.
  struct ROW {
    const char* output;
    std::vector<std::string> users;  // "name uuid"
  } rows[] = {
      // VirtualBox 7.0.10, two VMs holding one medium.
      {"Size on disk:   2 MBytes\nEncryption:     disabled\n"
       "In use by VMs:  orvik_old (UUID: 9625)\n"
       "                orvik_new (UUID: f1d9)\n",
       {"orvik_old 9625", "orvik_new f1d9"}},
      {"In use by VMs:  a b (UUID: u1) [snap (UUID: s1)]\nLocation: x\n",
       {"a b u1"}},
      {"In use by VMs:  a (UUID: u1)\nWARNING: x (UUID: u9)\n", {"a u1"}},
      {"Используется в ВМ: a (UUID: u1)\n   b (UUID: u2)", {"a u1", "b u2"}},
      {"In use by VMs:\n", {}},
      {"UUID:           u0\n", {}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.output);
    std::vector<std::string> users;
    for (const auto& user : vboxmanage::read_medium_users(row.output)) {
      // One string for name and UUID lets the vectors be compared directly and makes a mismatch
      // readable in the test output.
      users.push_back(user.name + " " + user.uuid);
    }
    EXPECT_EQ(users, row.users);
  }
}

TEST(SLOT_MEDIA_TEST, OnlyTheBlocksWithAPathInTheSlot) {
  // VirtualBox 7.0.10's list hdds, with a medium elsewhere and one in a
  // directory whose name starts like the slot's.
  const std::string list =
      "UUID:           7f05\nParent UUID:    base\nState:          created\n"
      "Location:       /s/slot/vm_image.vdi\nStorage format: VDI\n\n"
      "UUID:           aa11\nLocation:       /s/other/vm_image.vdi\n\n"
      "UUID:           bb22\nLocation:       /s/slot2/vm_image.vdi\n\n"
      "UUID:           cc33\nРасположение:   /s/slot/vm_cache.vdi\r\n\r\n";
  // Taken are 7f05 and cc33, the latter with a Russian label and CRLF line ends. bb22 lies in
  // /s/slot2, so comparing the start of the path without the following slash would wrongly take it
  // too.
  EXPECT_EQ(vboxmanage::slot_media_uuids(list, "/s/slot"),
            (std::vector<std::string>{"7f05", "cc33"}));
  EXPECT_TRUE(vboxmanage::slot_media_uuids("", "/s/slot").empty());
}

TEST_F(REGISTRATION_TEST, StaleVmIsFoundInEitherLanguage) {
  // The rounds reuse one machine name and one disk, so a round can set up its state only if the
  // round before really removed both from VirtualBox.
  for (const char* rules :
       {"set version 7.0.10\nhost language=ru\n",
        "set version 7.2.4\nhost language=ru\n", "set version 4.3.30\n"}) {
    SCOPED_TRACE(rules);
    write_rules(rules);
    make_vm("orvik_old");
    add_controller("orvik_old", "Hard Disk Controller", "sata");
    attach("orvik_old", "Hard Disk Controller", 0, "hdd", vm.disk_file);
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.remove_stale_vm(), 0);
    capture.stop();
    EXPECT_FALSE(has(vboxmanage("list vms"), "orvik_old"));
    EXPECT_FALSE(has(media(), in_slot(vm.disk_file)));
  }
}

TEST_F(REGISTRATION_TEST, MediaUsedByNoVmAreClosedAndKept) {
  vm.enable_floppyio = vm.enable_isocontextualization = true;
  make_vm("orvik_gone");
  add_controller("orvik_gone", "Hard Disk Controller", "sata");
  attach("orvik_gone", "Hard Disk Controller", 0, "hdd", vm.disk_file);
  attach("orvik_gone", "Hard Disk Controller", 1, "dvddrive", vm.iso_file);
  add_controller("orvik_gone", "Floppy Controller", "floppy");
  attach("orvik_gone", "Floppy Controller", 0, "fdd", vm.floppy_file);
  // Detached first, the media stay registered when the machine goes.
  for (const char* at : {"\"Hard Disk Controller\" --port 0",
                         "\"Hard Disk Controller\" --port 1",
                         "\"Floppy Controller\" --port 0"}) {
    vboxmanage(std::string("storageattach orvik_gone --storagectl ") + at +
               " --device 0 --medium none");
  }
  // Without --delete, so that the image files are still there to be checked at the end.
  vboxmanage("unregistervm orvik_gone");
  ASSERT_TRUE(has(media(), in_slot(vm.floppy_file)));

  EXPECT_EQ(vm.remove_stale_vm(), 0);
  // No machine held the disk, so there was no UUID to take over and the job's own name stays in
  // place.
  EXPECT_EQ(vm.vm_instance_name, "orvik_job");
  EXPECT_FALSE(has(media(), slot));
  for (const std::string& file : {vm.disk_file, vm.iso_file, vm.floppy_file}) {
    EXPECT_TRUE(path_exists(file.c_str())) << file;
  }
}

// The counterpart of the test above: a cache disk without a user is not closed, and no closemedium
// is sent at all.
TEST_F(REGISTRATION_TEST, CacheUsedByNoVmStaysRegistered) {
  vm.enable_isocontextualization = vm.enable_cache_disk = true;
  image(vm.cache_file);
  vboxmanage("showhdinfo \"" + in_slot(vm.cache_file) + "\"");  // opens it

  EXPECT_EQ(vm.remove_stale_vm(), 0);
  EXPECT_TRUE(has(media(), in_slot(vm.cache_file)));
  EXPECT_FALSE(has(replay(), "closemedium"));
}

TEST_F(REGISTRATION_TEST, FailedMediumQueryIsTheResult) {
  MANUAL_CLOCK clock;
  make_vm("orvik_old");
  // Only the disk query fails. Its code has to come back as the result, and the stale machine must
  // stay, since its holding the disk was not established.
  write_rules("fail cmd=showhdinfo code=E_FAIL\n");
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.remove_stale_vm(), VBM_E_FAIL);
  EXPECT_TRUE(has(capture.stop(), "Error in get HDD info for VM: -2147467259"));
  EXPECT_TRUE(has(vboxmanage("list vms"), "orvik_old"));
}

// No machine is created here: unregister_vm sends its full sequence and returns 0 even if
// VirtualBox knows no such VM. The test pins the commands and their order, above all that the
// network card lets go of the bandwidth group before the group is removed.
TEST_F(REGISTRATION_TEST, UnregisterCommands) {
  const std::string vm_is = "VBoxManage -q ";
  const std::string disk = "\"" + in_slot("vm_image.vdi") + "\"";
  const std::string floppy = "\"" + in_slot("floppy_3.img") + "\"";
  const std::string iso = "\"" + in_slot("vm_isocontext.iso") + "\"";
  const std::string cache = "\"" + in_slot("vm_cache.vdi") + "\"";
  const std::string detach =
      vm_is + "modifyvm \"orvik_job\" --nicbandwidthgroup1 none ";
  const std::string bandwidth =
      vm_is + "bandwidthctl \"orvik_job\" remove \"orvik_job_net\" ";
  const std::string hdc =
      vm_is +
      "storagectl \"orvik_job\" --name \"Hard Disk Controller\" --remove ";
  const std::string fdc =
      vm_is + "storagectl \"orvik_job\" --name \"Floppy Controller\" --remove ";
  // This --delete is there whatever delete_media says. That flag only decides whether the
  // closemedium commands delete the image files.
  const std::string del = vm_is + "unregistervm \"orvik_job\" --delete ";
  const std::string close = vm_is + "closemedium ";
  // What a close by path may leave is looked for afterwards.
  const std::string hdds = vm_is + "list hdds", dvds = vm_is + "list dvds",
                    floppies = vm_is + "list floppies";
  // The two bandwidth commands are missing at 4.2.0 and present at 4.2.1; a version of "Unknown"
  // gets them as well. Disks are listed afterwards in all rows, DVDs only in ISO mode and floppies
  // only with a floppy.
  struct ROW {
    const char* version;
    bool floppy, iso, cache, delete_media;
    std::vector<std::string> expected;
  } rows[] = {
      {"7.2.4",
       true,
       false,
       false,
       true,
       {detach, bandwidth, hdc, fdc, del, close + "disk " + disk + " --delete ",
        close + "floppy " + floppy + " --delete ", hdds, floppies}},
      {"7.2.4",
       true,
       false,
       false,
       false,
       {detach, bandwidth, hdc, fdc, del, close + "disk " + disk + " ",
        close + "floppy " + floppy + " ", hdds, floppies}},
      {"4.2.0",
       false,
       false,
       false,
       true,
       {hdc, del, close + "disk " + disk + " --delete ", hdds}},
      {"Unknown",
       false,
       true,
       true,
       true,
       {detach, bandwidth, hdc, del, close + "dvd " + iso + " --delete ",
        close + "disk " + cache + " --delete ", hdds, dvds}},
      {"4.2.1",
       false,
       true,
       false,
       false,
       {detach, bandwidth, hdc, del, close + "dvd " + iso + " ", hdds, dvds}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + (row.floppy ? " floppy" : "") +
                 (row.iso ? " iso" : "") + (row.cache ? " cache" : "") +
                 (row.delete_media ? " delete" : ""));
    // The replay file grows from call to call, so it is removed to leave just this row's commands
    // for the comparison.
    remove("vbox_replay.txt");
    vm.detected_version = row.version;
    vm.enable_floppyio = row.floppy;
    vm.enable_isocontextualization = row.iso;
    vm.enable_cache_disk = row.cache;
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.unregister_vm(row.delete_media), 0);
    capture.stop();
    EXPECT_EQ(commands(), row.expected);
  }
}

TEST_F(REGISTRATION_TEST, UnregisterLeavesNoTrace) {
  const std::vector<std::string> head = {
      "Deregistering VM. (orvik_job, slot#3)",
      "Removing network bandwidth throttle group from VM.",
      "Removing storage controller(s) from VM.",
      "Removing VM from VirtualBox."};
  // Both logs share the opening. After it the disk setup reports disk and floppy, the ISO setup
  // ISO and cache, in the order in which the media are closed.
  std::vector<std::string> disk_log = head, iso_log = head;
  disk_log.push_back("Removing virtual disk drive from VirtualBox.");
  disk_log.push_back("Removing virtual floppy disk from VirtualBox.");
  iso_log.push_back("Removing virtual ISO 9660 disk from VirtualBox.");
  iso_log.push_back("Removing virtual cache disk from VirtualBox.");
  struct ROW {
    bool floppy, iso_cache, delete_media;
    std::vector<std::string> log;
  } rows[] = {
      {true, false, true, disk_log},
      {true, false, false, disk_log},
      {false, true, true, iso_log},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.floppy ? "floppy" : "iso+cache") +
                 (row.delete_media ? " delete" : " keep"));
    vm.enable_floppyio = row.floppy;
    vm.enable_isocontextualization = vm.enable_cache_disk = row.iso_cache;
    // The same VM is built anew in each row, which works only because the previous row left
    // nothing of it behind.
    build_job_vm();
    std::vector<std::string> images =
        row.iso_cache ? std::vector<std::string>{vm.iso_file, vm.cache_file}
                      : std::vector<std::string>{vm.disk_file, vm.floppy_file};
    // Shows that medium and group were there beforehand; without this the checks for their absence
    // could pass on a setup that had failed.
    ASSERT_TRUE(has(media(), in_slot(images[0])));
    ASSERT_TRUE(has(registry(), "orvik_job_net"));

    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.unregister_vm(row.delete_media), 0);
    std::vector<std::string> log;
    for (const std::string& m : log_messages(capture.stop())) {
      // rfind with position 0 can match only at the very start, so this is a prefix test. Messages
      // of other kinds are left out of the comparison.
      if (m.rfind("Deregistering", 0) == 0 || m.rfind("Removing", 0) == 0) {
        log.push_back(m);
      }
    }
    EXPECT_EQ(log, row.log);
    // VirtualBox refuses to remove a group that a card still names.
    const std::string calls = read_file(vbox_home + "/vboxsim-commands.log");
    // The simulator's command log runs on over the rows, so the search goes backwards to find this
    // row's removal.
    const size_t removal = calls.rfind(
        "\"bandwidthctl\" \"orvik_job\" \"remove\" \"orvik_job_net\"\n");
    ASSERT_NE(removal, std::string::npos);
    // The line after the command holds its outcome, and "status 0\n" is 9 characters long. The log
    // has to be read for this because unregister_vm returns 0 even when a command is refused.
    EXPECT_EQ(calls.compare(calls.find('\n', removal) + 1, 9, "status 0\n"), 0)
        << calls.substr(removal, 400);
    EXPECT_FALSE(has(vboxmanage("list vms"), "orvik_job"));
    EXPECT_FALSE(has(media(), slot));
    EXPECT_FALSE(has(registry(), "orvik_job"));
    EXPECT_FALSE(has(registry(), slot));
    EXPECT_FALSE(path_exists("orvik_job/orvik_job.vbox"));
    for (const std::string& file : images) {
      // Deleted if asked for, kept otherwise: with delete_media true the file must be gone.
      // Whatever is left is then removed, so it does not reach the next row.
      EXPECT_EQ(path_exists(file.c_str()), !row.delete_media) << file;
      remove(file.c_str());
    }
  }
}

TEST_F(REGISTRATION_TEST, UnregisterNeverFails) {
  MANUAL_CLOCK clock;  // session-lock failures are retried with pauses
  vm.enable_floppyio = true;
  build_job_vm();
  // Refuses every removal step that unregister_vm takes for this VM: the bandwidth group, the
  // controllers, the machine and the media. The result must still be 0, with no error entry in the
  // log.
  write_rules(
      "fail cmd=bandwidthctl code=lock\nfail cmd=storagectl code=lock\n"
      "fail cmd=unregistervm code=lock\nfail cmd=closemedium code=E_FAIL\n");
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.unregister_vm(true), 0);
  EXPECT_FALSE(has(capture.stop(), "Error in"));
  EXPECT_TRUE(has(vboxmanage("list vms"), "orvik_job"));  // all refused

  write_rules("");
  // With the rules cleared, the commands now fail for a different reason: no machine of this name
  // was ever registered. The result is again 0.
  vm.vm_instance_name = "orvik_never_made";
  STDERR_CAPTURE quiet;
  EXPECT_EQ(vm.unregister_vm(false), 0);
  quiet.stop();
}

}  // namespace
