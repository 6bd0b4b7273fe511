/*
 * Checks how the VM controller learns about its host before it touches a machine: search path,
 * VirtualBox home, version, drivers, remote desktop support, guest additions and bridge interface.
 * The plain TESTs feed literal listings to the text readers. The fixture tests write rules for the
 * simulated VBoxManage, usually build a fresh controller for each table row and call
 * prepare_host_environment first, because the fields and later queries they check depend on what
 * it stored. Environment variables, the working directory and the simulator's command log belong
 * to the whole process and outlive a row, so rows restore or delete what they rely on. A missing
 * command log shows that a call failed before it ran VBoxManage.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "initdata/init_data.h"
#include "tests/support/log_messages.h"
#include "tests/support/manual_clock.h"
#include "tests/vm/vboxmanage/sim_vm.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/strings.h"
#include "vm/vbm_popen.h"
#include "vm/vboxmanage/host_environment.h"

namespace {

// Sets or unsets an environment variable for one scope.
class ENV_GUARD {
 public:
  // Remembers the variable's present state and changes nothing yet, so a guard can also cover code
  // under test that sets the variable itself.
  explicit ENV_GUARD(const char* variable) : name(variable) {
    const char* value = getenv(variable);
    had = value != nullptr;
    // The text is copied because a later setenv or unsetenv of the same variable may invalidate
    // the pointer getenv returned.
    if (had) saved = value;
  }
  ~ENV_GUARD() {
    // A variable that was absent has to be removed again. Setting it to an empty text would leave
    // it present, which getenv reports differently.
    if (had) {
      setenv(name, saved.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  void set(const std::string& value) { setenv(name, value.c_str(), 1); }
  void unset() { unsetenv(name); }

 private:
  // Kept as a pointer, not a copy, and used again in the destructor, so the text must outlive the
  // guard. The string literals passed here do.
  const char* name;
  bool had = false;
  std::string saved;
};

// A rules-file value: line feeds written as \n.
std::string rule_text(const std::string& text) {
  std::string out;
  // A line feed becomes the two characters backslash and n, so a text of several lines fits into
  // one line of the rules file. The three characters a, line feed, b come out as four. Other
  // characters pass unchanged, including double quotes, which would clash with the quotes the
  // caller puts around the value.
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

class HOST_ENVIRONMENT_TEST : public SIM_VM_TEST {
 protected:
  // Declared before vm, so it is destroyed after it. Tests that need the record point a
  // controller's init_data at it themselves; vm is not connected to it here.
  INIT_DATA init;  // the caller's record the controller is handed

  std::string getenv_text(const char* name) {
    const char* value = getenv(name);
    // The marker keeps an absent variable apart from one set to an empty text, and avoids building
    // a std::string from a null pointer.
    return value ? value : "<unset>";
  }

  vboxmanage::VBOX_VM vm;
};

// At most one directory is put in front. With VBoxManage in both places /usr/bin/ wins and
// /usr/local/bin/ is not added; with it in neither the path comes back unchanged.
TEST(VBOX_SEARCH_PATH, PrefixesTheDirectoryThatHoldsVBoxManage) {
  struct ROW {
    bool in_usr_local_bin, in_usr_bin;
    const char* expected;
  } rows[] = {
      {false, false, "/opt/x:/bin"},
      {true, false, "/usr/local/bin/:/opt/x:/bin"},
      {false, true, "/usr/bin/:/opt/x:/bin"},
      {true, true, "/usr/bin/:/opt/x:/bin"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.in_usr_local_bin ? "local " : "") +
                 (row.in_usr_bin ? "usr" : ""));
    EXPECT_EQ(
        vbox_search_path("/opt/x:/bin", row.in_usr_local_bin, row.in_usr_bin),
        row.expected);
  }
}

// Finding a label with nothing after it is a success that empties the value, while a missing label
// leaves the caller's value alone. In the second row the untranslated "VBoxNetworkName:" ends in
// the English label, yet the result must be eth0 and not HostInterfaceNetworking-eth0; of the two
// translated labels the first one counts.
TEST(READ_LABELLED_VALUE, TakesEitherLanguageAndTrimsTheColumns) {
  struct ROW {
    const char* output;
    const VBOX_LABEL& label;
    bool found;
    const char* value;
  } rows[] = {
      {"Name:            eth0\nVBoxNetworkName: HostInterfaceNetworking-eth0\n",
       INTERFACE_NAME_LABEL, true, "eth0"},
      // Only the first label is translated in each block.
      {"Имя:            eth0\nVBoxNetworkName: HostInterfaceNetworking-eth0\n"
       "\nИмя:            eth1\n",
       INTERFACE_NAME_LABEL, true, "eth0"},
      {"Имя:            \r\n", INTERFACE_NAME_LABEL, true, ""},
      {"GUID:            0\n", INTERFACE_NAME_LABEL, false, "kept"},
      {"Default Guest Additions ISO:     /usr/share/ga.iso\nLogging Level:\n",
       GUEST_ADDITIONS_LABEL, true, "/usr/share/ga.iso"},
      {"ISO Дополнений Гостевой ОС по умолчанию:     /opt/ga x.iso",
       GUEST_ADDITIONS_LABEL, true, "/opt/ga x.iso"},
      {"ISO Дополнений", GUEST_ADDITIONS_LABEL, false, "kept"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.output);
    // A starting value that no listing contains tells "not written" apart from "written as empty".
    std::string value = "kept";
    EXPECT_EQ(read_labelled_value(row.output, row.label, value), row.found);
    EXPECT_EQ(value, row.value);
  }
}

// A pack as "list extpacks" prints it up to 6.1: values at column 15,
// "Usable:" with a trailing blank.
std::string pack_6x(int number, const char* name, const char* vrde,
                    const char* usable, const char* why = "") {
  // The description mentions RDP whatever pack is being built, the VNC one included, so a reader
  // that looked for that word instead of the module line would fail the VNC rows.
  return "Pack no. " + std::to_string(number) + ":   " + name +
         "\nVersion:      6.1.38\nRevision:     153438\nEdition:      \n"
         "Description:  USB 2.0 and USB 3.0 Host Controller, VirtualBox RDP.\n"
         "VRDE Module:  " +
         vrde + "\nUsable:       " + usable + " \nWhy unusable: " + why + "\n";
}

// The same in 7.x: values at column 17, a crypto module line, no trailing
// blank.
std::string pack_7x(const char* number_line, const char* vrde,
                    const char* usable_line) {
  // The number line and the usable line are passed in whole so that a row can give them in
  // Russian. The "VRDE Module:" label stays English in both languages, and an empty vrde leaves
  // that line without a value.
  return std::string(number_line) +
         "\nVersion:        7.2.4\nRevision:       170995\nEdition:\n"
         "Description:    Oracle Cloud Infrastructure integration, VirtualBox "
         "RDP, PXE ROM.\nVRDE Module:    " +
         vrde + "\nCrypto Module:  VBoxPuelCrypto\n" + usable_line +
         "\nWhy unusable:\n";
}

// A pack counts when its own block names VBoxVRDP and does not say it is unusable. A block with no
// usable line at all still counts, as the last row shows. Where two packs are listed, one good
// pack is enough, in either position, but facts from two blocks must not be combined.
TEST(EXTPACKS_OFFER_RDP, OnlyAUsablePackWithTheModuleCounts) {
  const char kOld[] = "Oracle VM VirtualBox Extension Pack";
  const char kMismatch[] = "VBoxExtPackRegister returned VERR_VERSION_MISMATCH";
  struct ROW {
    const char* name;
    std::string output;
    bool offered;
  } rows[] = {
      {"4.2.12", "Extension Packs: 1\n" + pack_6x(0, kOld, "VBoxVRDP", "true"),
       true},
      {"6.x unusable",
       "Extension Packs: 1\n" +
           pack_6x(0, kOld, "VBoxVRDP", "false", kMismatch),
       false},
      {"a VNC pack",
       "Extension Packs: 1\n" + pack_6x(0, "VNC", "VBoxVNC", "true"), false},
      {"none installed", "Extension Packs: 0\n", false},
      {"7.2.4",
       "Extension Packs: 1\n" +
           pack_7x("Pack no. 0:   Oracle VirtualBox Extension Pack", "VBoxVRDP",
                   "Usable:         true"),
       true},
      {"7.x unusable",
       "Extension Packs: 1\n" +
           pack_7x("Pack no. 0:   Oracle VirtualBox Extension Pack", "VBoxVRDP",
                   "Usable:         false"),
       false},
      {"7.2.6 without the module",
       "Extension Packs: 1\n" +
           pack_7x("Pack no. 0:   Oracle VirtualBox Extension Pack", "",
                   "Usable:         true"),
       false},
      {"Russian, usable",
       "Пакеты расширений: 1\n" +
           pack_7x("Пакет no. 0: Oracle VM VirtualBox Extension Pack",
                   "VBoxVRDP", "Годный:        true"),
       true},
      {"Russian, unusable",
       "Пакеты расширений: 1\n" +
           pack_7x("Пакет no. 0: Oracle VM VirtualBox Extension Pack",
                   "VBoxVRDP", "Годный:        false"),
       false},
      // Each pack answers for itself: another pack's module or "true" does
      // not make an unusable one count.
      {"unusable pack, then a usable VNC pack",
       "Extension Packs: 2\n" +
           pack_6x(0, kOld, "VBoxVRDP", "false", kMismatch) + "\n" +
           pack_6x(1, "VNC", "VBoxVNC", "true"),
       false},
      {"VNC pack, then the usable pack",
       "Extension Packs: 2\n" + pack_6x(0, "VNC", "VBoxVNC", "true") + "\n" +
           pack_6x(1, kOld, "VBoxVRDP", "true"),
       true},
      {"no Usable line",
       "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n"
       "VRDE Module:  VBoxVRDP\n",
       true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(extpacks_offer_rdp(row.output), row.offered) << row.output;
  }
}

TEST_F(HOST_ENVIRONMENT_TEST, PathStaysWhenNoInstalledVBoxManage) {
  // With VBoxManage installed in one of these directories the search path would rightly gain a
  // prefix, and the comparison below would fail for a reason that lies in the host.
  if (path_exists("/usr/bin/VBoxManage") ||
      path_exists("/usr/local/bin/VBoxManage")) {
    GTEST_SKIP() << "a VBoxManage is installed on this host";
  }
  std::string before = getenv_text("PATH");
  ASSERT_EQ(vm.prepare_host_environment(), 0);
  EXPECT_EQ(getenv_text("PATH"), before);
  EXPECT_EQ(vm.detected_version, "7.2.4");  // the simulator was found
}

TEST_F(HOST_ENVIRONMENT_TEST, VirtualBoxHomeAndSandboxDirectory) {
  const std::string project = slot + "/projects/p";
  // The project directory has to exist, since the system resolves the ".." in the path below
  // through it.
  ASSERT_EQ(system(("mkdir -p '" + project + "'").c_str()), 0);
  // Compared as text, with the ".." left in. On disk it is slot/projects/virtualbox, which is the
  // name the loop deletes.
  const std::string sandbox_home = project + "/../virtualbox";
  struct ROW {
    const char* name;
    bool user_home_set, home_set, sandbox;
    std::string expected_dir;
    std::string expected_env;  // VBOX_USER_HOME afterwards
  } rows[] = {
      {"VBOX_USER_HOME wins", true, true, false, vbox_home, vbox_home},
      {"HOME", false, true, false, slot + "/home/.VirtualBox", "<unset>"},
      {"sandbox overrides", true, true, true, sandbox_home, sandbox_home},
      {"no HOME", false, false, false, sandbox_home, sandbox_home},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, because prepare_host_environment may itself set VBOX_USER_HOME.
    // Without the guards the sandbox row would leave its directory in the variable for the next
    // row.
    ENV_GUARD home("HOME"), user_home("VBOX_USER_HOME");
    // An earlier row may have created the directory. Removing it makes the is_directory check
    // below speak for this row alone, including that rows with another home do not create it.
    ASSERT_EQ(system(("rm -rf '" + slot + "/projects/virtualbox'").c_str()), 0);
    init.using_sandbox = row.sandbox;
    copy_bounded(init.project_dir, project.c_str(), sizeof(init.project_dir));
    if (row.home_set) home.set(slot + "/home");
    if (!row.home_set) home.unset();
    if (!row.user_home_set) user_home.unset();

    vboxmanage::VBOX_VM fresh;
    fresh.init_data = &init;
    EXPECT_EQ(fresh.prepare_host_environment(), 0);
    EXPECT_EQ(fresh.vbox_home_dir, row.expected_dir);
    EXPECT_EQ(getenv_text("VBOX_USER_HOME"), row.expected_env);
    EXPECT_EQ(fresh.scratch_dir, project + "/scratch");
    EXPECT_EQ(is_directory(sandbox_home.c_str()),
              row.expected_dir == sandbox_home);
  }
}

// A project path that fills the field may have been cut when it was read;
// the scratch folder would then point elsewhere, so nothing is sent.
TEST_F(HOST_ENVIRONMENT_TEST, ProjectDirectoryOfAnyAllowedLengthOrAnError) {
  // A reference to the array, not a pointer, so that sizeof(field) is the capacity of the field
  // and not the size of a pointer.
  char(&field)[sizeof(INIT_DATA::project_dir)] = init.project_dir;
  // The longest text the field can hold is its size less one for the terminator. A path of exactly
  // that length cannot be told from a longer one that was cut, so it is refused, and one byte less
  // is accepted.
  struct ROW {
    size_t length;
    int result;
  } rows[] = {
      {300, 0},
      {sizeof(field) - 2, 0},
      {sizeof(field) - 1, ERR_INVALID_PARAM},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.length);
    // Deleted first so that its presence afterwards shows whether this row ran a command.
    remove((vbox_home + "/vboxsim-commands.log").c_str());
    // Two characters plus length - 2 more give exactly the wanted length: 300 is "/p" and 298
    // times q. A single name that long exceeds what Linux file systems usually allow, so the
    // accepted rows also show that the directory need not exist.
    const std::string project = "/p" + std::string(row.length - 2, 'q');
    copy_bounded(field, project.c_str(), sizeof(field));
    vboxmanage::VBOX_VM fresh;
    fresh.init_data = &init;
    STDERR_CAPTURE capture;
    EXPECT_EQ(fresh.prepare_host_environment(), row.result);
    std::vector<std::string> messages = log_messages(capture.stop());
    if (row.result == 0) {
      EXPECT_EQ(fresh.scratch_dir, project + "/scratch");
      EXPECT_EQ(fresh.detected_version, "7.2.4");
      EXPECT_TRUE(path_exists((vbox_home + "/vboxsim-commands.log").c_str()));
      continue;
    }
    EXPECT_EQ(messages, std::vector<std::string>{
                            "The project directory's path is too long (" +
                            std::to_string(row.length) + " bytes or more)."});
    EXPECT_FALSE(path_exists((vbox_home + "/vboxsim-commands.log").c_str()));
  }
}

// Builds a real directory chain, since the slot's path is taken from the working directory. A path
// of exactly kVboxSlotPathMax bytes is accepted; one byte more ends in an error that names both
// lengths, before VBoxManage is run.
TEST_F(HOST_ENVIRONMENT_TEST, SlotPathUpToTheLimitOrAnErrorBeforeAnyCommand) {
  const std::string log_file = vbox_home + "/vboxsim-commands.log";
  for (size_t length : {kVboxSlotPathMax, kVboxSlotPathMax + 1}) {
    SCOPED_TRACE(length);
    // Down to a directory whose path has exactly `length` bytes.
    ASSERT_EQ(chdir(slot.c_str()), 0);
    std::string path = slot;
    // Each pass uses its own letter, because mkdir fails on a directory the other pass already
    // made.
    const char letter = length == kVboxSlotPathMax ? 'd' : 'e';
    while (path.size() < length) {
      size_t left = length - path.size() - 1;  // after the '/'
      // Names stay at 200 bytes or less, and what remains must hold a '/' and at least one more
      // byte. With 201 left, taking 200 would leave a single byte, so 100 is taken and the next
      // round has 201 - 100 - 1 = 100, which it takes whole. With 202 left, 200 is taken and a
      // one-letter name follows.
      size_t part = left <= 200 ? left : (left - 200 >= 2 ? 200 : 100);
      const std::string name(part, letter);
      ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
      // Going down one name at a time keeps the arguments short; the complete path is never handed
      // to a system call here.
      ASSERT_EQ(chdir(name.c_str()), 0);
      path += "/" + name;
    }
    // Also catches a slot whose own path is already longer than the wanted length, in which case
    // the loop above does not run.
    ASSERT_EQ(path.size(), length);
    remove(log_file.c_str());
    vboxmanage::VBOX_VM fresh;
    STDERR_CAPTURE capture;
    int result = fresh.prepare_host_environment();
    std::vector<std::string> messages = log_messages(capture.stop());
    if (length == kVboxSlotPathMax) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(path_exists(log_file.c_str()));
      continue;
    }
    EXPECT_EQ(result, ERR_INVALID_PARAM);
    EXPECT_EQ(messages, std::vector<std::string>{
                            "The slot directory's path is too long (" +
                            std::to_string(length) + " bytes; " +
                            std::to_string(kVboxSlotPathMax) + " at most)."});
    EXPECT_FALSE(path_exists(log_file.c_str()));
  }
}

TEST_F(HOST_ENVIRONMENT_TEST, NoScratchPathWithoutAProjectDirectory) {
  init.project_dir[0] = '\0';
  vboxmanage::VBOX_VM fresh;
  fresh.init_data = &init;
  EXPECT_EQ(fresh.prepare_host_environment(), 0);
  // Must be empty and not "/scratch", which simply joining an empty project directory and the
  // folder name would give.
  EXPECT_EQ(fresh.scratch_dir, "");
}

// "/../virtualbox" was made at the host's root and handed to VirtualBox.
TEST_F(HOST_ENVIRONMENT_TEST,
       NoVirtualBoxHomeOfItsOwnWithoutAProjectDirectory) {
  // The host may have such a directory already. The check for a newly made one is then dropped, as
  // it could prove nothing.
  const bool root_had_one = path_exists("/virtualbox");
  struct ROW {
    const char* name;
    bool home_set, sandbox;
    std::string expected_dir;
  } rows[] = {
      {"no HOME", false, false, vbox_home},
      {"sandbox", true, true, vbox_home},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    ENV_GUARD home("HOME");
    if (row.home_set) home.set(slot + "/home");
    if (!row.home_set) home.unset();
    init.project_dir[0] = '\0';
    init.using_sandbox = row.sandbox;
    vboxmanage::VBOX_VM fresh;
    fresh.init_data = &init;
    EXPECT_EQ(fresh.prepare_host_environment(), 0);
    EXPECT_EQ(fresh.vbox_home_dir, row.expected_dir);
    EXPECT_EQ(getenv_text("VBOX_USER_HOME"), vbox_home);
    if (!root_had_one) {
      EXPECT_FALSE(path_exists("/virtualbox"));
    }
  }
}

// The version is three numbers, and a build suffix such as "_Debianr105129" is dropped. Warnings
// may stand before it, so neither the first line nor the first number can be trusted to be it. Two
// numbers alone, as in "7.1", give "Unknown".
TEST_F(HOST_ENVIRONMENT_TEST, VersionFromRealVersionTexts) {
  struct ROW {
    const char* output;  // what --version prints
    const char* version;
  } rows[] = {
      {"3.2.6r63112", "3.2.6"},
      {"4.2.18r88780", "4.2.18"},
      {"4.3.36_Debianr105129", "4.3.36"},
      {"5.2.44r139111", "5.2.44"},
      {"6.1.10_Ubuntur138449", "6.1.10"},
      {"6.1.38r153438", "6.1.38"},
      {"WARNING: The character device /dev/vboxdrv does not exist.\n"
       "         Please install the virtualbox-ose-dkms package and the "
       "appropriate\n"
       "         headers, most likely linux-headers-generic.\n\n"
       "         You will not be able to start VMs until this problem is "
       "fixed.\n4.1.2_Ubuntur38459",
       "4.1.2"},
      // The kernel release in the warning must not pass for the version.
      {"WARNING: The vboxdrv kernel module is not loaded. Either there is no "
       "module\n"
       "         available for the current kernel (4.15.1-2-ARCH) or it "
       "failed to\n"
       "         load. Please recompile the kernel module and install it by\n\n"
       "           sudo /sbin/vboxconfig\n\n"
       "         You will not be able to start VMs until this problem is "
       "fixed.\n5.2.6r120293",
       "5.2.6"},
      {"WARNING: Environment variable LOGNAME or USER does not correspond to "
       "effective user id.\n7.0.18r162988",
       "7.0.18"},
      {"WARNING: Environment variable LOGNAME or USER does not correspond to "
       "effective user id.",
       "Unknown"},
      {"Oracle VirtualBox Command Line Management Interface", "Unknown"},
      {"7.1", "Unknown"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.output);
    write_rules("host version_text=\"" + rule_text(row.output) + "\"\n");
    vboxmanage::VBOX_VM fresh;
    // A text without a version is no failure: preparation still returns 0 and the banner carries
    // "Unknown". A version command that fails is treated differently and ends the preparation.
    ASSERT_EQ(fresh.prepare_host_environment(), 0);
    EXPECT_EQ(fresh.detected_version, row.version);
    EXPECT_EQ(fresh.version_banner,
              std::string("VirtualBox VboxManage Interface (Version: ") +
                  row.version + ")");
  }
}

TEST_F(HOST_ENVIRONMENT_TEST, LognameWarningOfTheSimulatorIsPassedOver) {
  write_rules("set version 7.0.16\nhost logname_warning\n");
  ASSERT_EQ(vm.prepare_host_environment(), 0);
  EXPECT_EQ(vm.detected_version, "7.0.16");
  // The comparison works on the version that was read after the warning, so 7.0.16 ranks above
  // 4.3.0.
  EXPECT_TRUE(vm.hypervisor_version_above(4, 3, 0));
}

// A failed version command stops the preparation with that command's code, and the later facts
// stay empty. The retries add no messages of their own: a single line is logged.
TEST_F(HOST_ENVIRONMENT_TEST, FailedVersionCommandLeavesTheHostFactsEmpty) {
  MANUAL_CLOCK clock;
  write_rules("fail cmd=--version code=E_FAIL\n");
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.prepare_host_environment(), VBM_E_FAIL);
  std::vector<std::string> log = log_messages(capture.stop());
  ASSERT_EQ(log.size(), 1u);
  // The code is printed as a signed 32-bit number: E_FAIL is 0x80004005, or 2147500037, and less
  // 4294967296 that is -2147467259.
  EXPECT_EQ(log[0], "Error in version check for VM: -2147467259");
  EXPECT_EQ(vm.detected_version, "");
  EXPECT_EQ(vm.version_banner, "");
  EXPECT_EQ(vm.guest_additions_iso, "");
  EXPECT_EQ(clock.slept(), 5.0);  // retried five times
}

// A failed check does not end the others. Warnings pile up in the order contact, modules and
// drivers, dependencies, while the message is overwritten by the last check that failed. With no
// processor count and a vboxdrv warning, three warnings are logged but the caller is told about
// the drivers. When the host is ready the message is not written.
TEST_F(HOST_ENVIRONMENT_TEST, HostIsReadyChecksInOrder) {
  const std::string no_contact = "Communication with VM Hypervisor failed.";
  const std::string drivers =
      "Please update/recompile VirtualBox kernel drivers.";
  const std::string reinstall = "Please update/reinstall VirtualBox";
  const std::string w_contact = "WARNING: " + no_contact;
  const std::string w_modules =
      "WARNING: The VirtualBox kernel modules are not loaded.";
  const std::string w_drivers = "WARNING: " + drivers;
  const std::string w_deps =
      "WARNING: VirtualBox incompatible dependencies detected.";
  struct ROW {
    std::string rules;
    bool ready;
    std::string message;
    std::vector<std::string> warnings;
  } rows[] = {
      {"", true, "untouched", {}},
      {"set version 7.0.10\nhost language=ru\n", true, "untouched", {}},
      {"set version 7.2.4\nhost language=ru\nhost no_processor_count\n",
       false,
       no_contact,
       {w_contact}},
      {"host kernel_warning=chardev\n", false, drivers, {w_modules, w_drivers}},
      {"host kernel_warning=compilation\n",
       false,
       drivers,
       {w_modules, w_drivers}},
      {"host no_processor_count\n", false, no_contact, {w_contact}},
      {"host kernel_warning=vboxdrv\n", false, drivers, {w_modules, w_drivers}},
      {"host kernel_warning=modules\n", false, drivers, {w_modules, w_drivers}},
      {"host compiled_older\n", false, reinstall, {w_deps}},
      {"host no_processor_count\nhost kernel_warning=vboxdrv\n",
       false,
       drivers,
       {w_contact, w_modules, w_drivers}},
      {"host kernel_warning=modules\nhost compiled_older\n",
       false,
       reinstall,
       {w_modules, w_drivers, w_deps}},
      {"fail cmd=list arg=hostinfo code=E_FAIL\n",
       false,
       no_contact,
       {w_contact}},
  };
  MANUAL_CLOCK clock;  // the failing row is retried
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.rules);
    write_rules(row.rules);
    std::string message = "untouched";
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.host_is_ready(message), row.ready);
    std::vector<std::string> warnings;
    for (const std::string& m : log_messages(capture.stop())) {
      // Keeps the warnings and drops other log lines, such as those a failing command may add. The
      // 8 is the length of "WARNING:".
      if (m.compare(0, 8, "WARNING:") == 0) warnings.push_back(m);
    }
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(warnings, row.warnings);
  }
}

TEST_F(HOST_ENVIRONMENT_TEST, HostIsReadyWithoutAnyAnswer) {
  ENV_GUARD path("PATH");
  // Made relative to the working directory but put on PATH through the slot, so the test must be
  // running in the slot.
  ASSERT_EQ(mkdir("bin", 0755), 0);
  write_file("bin/VBoxManage", "#!/bin/sh\nexit 0\n");
  // A file without execute permission is passed over in a PATH search, and the simulator further
  // along would answer instead.
  ASSERT_EQ(chmod("bin/VBoxManage", 0755), 0);
  // Placed in front so that the silent script is found before the simulator; the guard takes it
  // out again at the end of the test.
  path.set(slot + "/bin:" + getenv_text("PATH"));
  std::string message;
  STDERR_CAPTURE capture;
  // The script reports success but prints nothing. That case logs an extra warning about memory
  // before the general one, and the caller's message holds just the general text.
  EXPECT_FALSE(vm.host_is_ready(message));
  EXPECT_EQ(log_messages(capture.stop()),
            (std::vector<std::string>{
                "WARNING: Communication with VM Hypervisor failed. (Possibly "
                "Out of Memory).",
                "WARNING: Communication with VM Hypervisor failed."}));
  EXPECT_EQ(message, "Communication with VM Hypervisor failed.");
}

// Up to 7.2.4 the answer follows the pack listing, and a listing that fails counts as no pack. For
// 7.2.6 the answer is yes even with no pack installed, although extpacks_offer_rdp rejects a pack
// without the module; the version decides there. The last row shows that a warning before the
// version does not disturb this.
TEST_F(HOST_ENVIRONMENT_TEST, RemoteDesktopAcrossVersions) {
  struct ROW {
    const char* rules;
    bool installed;
  } rows[] = {
      {"set version 6.1.10\n", true},
      {"set version 7.0.18\n", true},
      {"set version 7.0.18\nhost no_extpack\n", false},
      {"set version 7.0.18\nfail cmd=list arg=extpacks code=E_FAIL\n", false},
      {"set version 7.1.6\n", true},  // the renamed pack
      {"set version 7.1.6\nhost no_extpack\n", false},
      {"set version 7.2.4\n", true},
      {"set version 7.2.6\n", true},  // a pack without VBoxVRDP
      {"set version 7.2.6\nhost no_extpack\n", true},
      {"set version 7.2.6\nhost logname_warning\nhost no_extpack\n", true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.rules);
    write_rules(row.rules);
    vboxmanage::VBOX_VM fresh;
    // Has to come first: it reads the version on which the next answer depends.
    ASSERT_EQ(fresh.prepare_host_environment(), 0);
    EXPECT_EQ(fresh.rdp_extpack_installed(), row.installed);
  }
}

TEST_F(HOST_ENVIRONMENT_TEST, GuestAdditionsImage) {
  // The blanks in the file name check that the path is taken to the end of the line and not cut at
  // the first blank.
  const std::string iso = slot + "/VBox Guest Additions.iso";
  write_file(iso, "iso");
  struct ROW {
    std::string rules;
    int result;
    std::string path;
  } rows[] = {
      {"set guest_additions \"" + iso + "\"\n", 0, iso},
      {"set version 7.0.10\nhost language=ru\nset guest_additions \"" + iso +
           "\"\n",
       0, iso},
      {"set version 7.2.4\nhost language=ru\nhost no_guest_additions\n",
       ERR_NOT_FOUND, ""},
      {"set guest_additions " + slot + "/missing.iso\n", ERR_NOT_FOUND, ""},
      {"host no_guest_additions\n", ERR_NOT_FOUND, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.rules);
    write_rules(row.rules);
    vboxmanage::VBOX_VM fresh;
    ASSERT_EQ(fresh.prepare_host_environment(), 0);
    // A path that VirtualBox reports but that is not on disk is already dropped during
    // preparation, so the field is empty for the missing.iso row too.
    EXPECT_EQ(fresh.guest_additions_iso, row.path);
    // Unlike the bridge search, this one clears the caller's text when it finds nothing, so an old
    // path cannot survive a failure.
    std::string path = "stale";
    EXPECT_EQ(fresh.find_guest_additions_image(path), row.result);
    EXPECT_EQ(path, row.path);
  }
}

TEST_F(HOST_ENVIRONMENT_TEST, DefaultBridgeInterfaceIsTheFirstListed) {
  // Read before any rule changes the language. In a Russian listing the search for "Name:" would
  // first hit the end of "VBoxNetworkName:" and give the wrong value.
  std::string listing = vboxmanage("list bridgedifs");
  size_t at = listing.find("Name:");
  if (at == std::string::npos) GTEST_SKIP() << "the host has no interface";
  // Takes what lies between the label and the line's end. For "Name: eth0" the line feed is at 10,
  // so 10 - 0 - 5 = 5 characters are taken from position 5, and the leading blank is removed next.
  std::string first = listing.substr(at + 5, listing.find('\n', at) - at - 5);
  first.erase(0, first.find_first_not_of(' '));

  // In Russian only the label is translated, not "VBoxNetworkName:".
  for (const char* rules : {"", "set version 7.0.10\nhost language=ru\n"}) {
    SCOPED_TRACE(rules);
    write_rules(rules);
    std::string name;
    EXPECT_EQ(vm.find_default_bridge_interface(name), 0);
    EXPECT_EQ(name, first);
    EXPECT_EQ(name.find_first_of(" \t\r\n"), std::string::npos);
  }
}

// Nothing found is reported through the result alone; a name the caller already had is kept.
TEST_F(HOST_ENVIRONMENT_TEST, NoBridgeInterfaceLeavesTheNameAlone) {
  write_rules("host no_bridged\n");
  std::string name = "eth9";
  EXPECT_EQ(vm.find_default_bridge_interface(name), ERR_NOT_FOUND);
  EXPECT_EQ(name, "eth9");
}

}  // namespace
