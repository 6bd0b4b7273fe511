// The simulator against the real VBoxManage: keldrun's controller runs the
// same job on both and what its readers take of every answer must agree,
// as must the VM's settings afterwards. Then the answers of the real
// program that keldrun relies on without sending them itself in these
// sequences. Differences that stay are listed below with their reason (and
// in tools/vboxsim/README.md).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "initdata/init_data.h"
#include "tests/support/golden_file.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/vboxdiff/vbox_sides.h"
#include "vm/vboxmanage/vbox_vm.h"

namespace {

// Both sides build their VM under this one name. normalized() does not touch VM names, so commands
// and listings that carry it can be compared only because the name is the same on both.
const char kVmName[] = "orvik_0123456789abcdef";

// One row of kShapes. fill_slot() writes the job text into the slot as vbox_job.xml before
// configure() parses it, while cpus and features bypass the file and go straight into the
// controller's fields.
struct SHAPE {
  const char* name;
  const char* job;       // vbox_job.xml
  const char* cpus;      // the driver's CPU count
  const char* features;  // the host's processor features, as the client says
};

// The rows do not build on one another: the test gives each a fresh pair of sides, so a row can be
// added, moved or dropped without touching its neighbours.
const SHAPE kShapes[] = {
    {"ide disk, 32-bit guest",
     "<vbox_job><os_name>Linux26</os_name>"
     "<memory_size_mb>512</memory_size_mb></vbox_job>",
     "1", "fpu vme pse msr pae sse2 vmx"},
    {"sata disk, 64-bit guest",
     "<vbox_job><os_name>Linux26_64</os_name>"
     "<memory_size_mb>1024</memory_size_mb></vbox_job>",
     "4", "fpu vme pse msr pae sse2 vmx"},
    {"iso with cache disk",
     "<vbox_job><os_name>Linux26</os_name><memory_size_mb>1024</memory_size_mb>"
     "<enable_isocontextualization/><enable_cache_disk/></vbox_job>",
     "2", "fpu vme pse msr pae sse2 vmx"},
    {"floppy",
     "<vbox_job><os_name>Linux26</os_name><memory_size_mb>512</memory_size_mb>"
     "<enable_floppyio/></vbox_job>",
     "1", "fpu vme pse msr pae sse2 vmx"},
    {"nat with forwards",
     "<vbox_job><os_name>Linux26</os_name><memory_size_mb>512</memory_size_mb>"
     "<enable_network>1</enable_network>"
     "<pf_guest_port>80</pf_guest_port><pf_host_port>8080</pf_host_port>"
     "<port_forward><host_port>2222</host_port><guest_port>22</guest_port>"
     "</port_forward>"
     "<port_forward><is_remote/><host_port>5900</host_port>"
     "<guest_port>5901</guest_port><nports>3</nports></port_forward>"
     "</vbox_job>",
     "1", "fpu vme pse msr pae sse2 vmx"},
    {"bridged",
     "<vbox_job><os_name>Linux26</os_name><memory_size_mb>512</memory_size_mb>"
     "<enable_network/><network_bridged_mode/></vbox_job>",
     "1", "fpu vme pse msr pae sse2 vmx"},
    {"remote desktop and shared folders",
     "<vbox_job><os_name>Linux26</os_name><memory_size_mb>512</memory_size_mb>"
     "<enable_remotedesktop/><enable_shared_directory/>"
     "<enable_scratch_directory/></vbox_job>",
     "1", "fpu vme pse msr pae sse2 vmx"},
};

// Keys of showvminfo --machinereadable that keldrun's job sets or reads,
// and the prefixes of the numbered ones.
const char* const kSettingKeys[] = {"name",
                                    "ostype",
                                    "memory",
                                    "cpus",
                                    "acpi",
                                    "ioapic",
                                    "boot1",
                                    "boot2",
                                    "boot3",
                                    "boot4",
                                    "nic1",
                                    "natnet1",
                                    "cableconnected1",
                                    "usb",
                                    "uart1",
                                    "uart2",
                                    "audio",
                                    "clipboard",
                                    "draganddrop",
                                    "hwvirtex",
                                    "pae",
                                    "longmode",
                                    "nestedpaging",
                                    "vrde",
                                    "VMState",
                                    "description",
                                    "bridgeadapter1"};
// An opening quote here is part of the key. The listing quotes keys that hold spaces, and
// setting_line() compares from the first character, so a prefix without the quote would match
// nothing.
const char* const kSettingPrefixes[] = {
    "storagecontroller",    "\"Hard Disk Controller-",
    "\"Floppy Controller-", "Forwarding(",
    "SharedFolder",         "BandwidthGroup"};

// Decides by the text left of the first equals sign; a line without one is dropped. Plain keys
// must match in full and only the prefixes match in part: nic1="nat" is kept through the key nic1,
// while nic10="none" gives the key nic10 and is left out.
bool setting_line(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = line.substr(0, eq);
  for (const char* k : kSettingKeys) {
    if (key == k) return true;
  }
  for (const char* p : kSettingPrefixes) {
    if (key.compare(0, strlen(p), p) == 0) return true;
  }
  return false;
}

// The lines of a listing that keldrun's settings touch, normalised.
std::string settings_view(const VBOX_SIDE& side, const std::string& listing) {
  // The kept lines stay in the order of the listing, so two sides that print the same settings in
  // a different order count as different.
  std::string view;
  size_t start = 0;
  // Only lines that end in a newline are taken; text after the last newline is not looked at.
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = listing.substr(start, end - start);
    if (setting_line(line)) view += normalized(side, line) + "\n";
  }
  return view;
}

// One line of each text that differs, for the failure message.
std::string first_difference(const std::string& a, const std::string& b) {
  // Walks to the first character that differs, then back to the start of its line. With "x\ny=1\n"
  // and "x\ny=2\n" the walk stops at 4, the newline before it is at 1, so from is 2 and the
  // message shows y=1 against y=2.
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  size_t from = a.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  auto line_at = [&](const std::string& t) {
    // If no newline follows, find gives npos, and npos less from is still more than what is left,
    // so substr runs to the end of the text.
    return t.substr(from, t.find('\n', from) - from);
  };
  return "simulator: " + line_at(a) + "\nreal:      " + line_at(b);
}

class DIFFERENTIAL_TEST : public ::testing::Test {
 protected:
  // The order matters: real_dir is needed by make_images() and new_sides(), and both write below
  // root. When the test is skipped root stays empty, which is how TearDown() knows that there is
  // nothing to remove.
  void SetUp() override {
    const char* real = getenv("KELDRUN_REAL_VBOX");
    if (!real || !*real) {
      GTEST_SKIP() << "KELDRUN_REAL_VBOX is not set: it names the directory "
                      "of a real VBoxManage to compare the simulator with";
    }
    real_dir = real;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/keldrun-vboxdiff-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    make_images();
    new_sides("first");
  }

  void TearDown() override {
    // An assertion that fails halfway leaves the process inside a side, with its working directory
    // below root. Leaving comes first, so that the directory is not deleted from under the
    // process.
    leave_side();
    if (root.empty()) return;
    // The services of the real sides keep their homes below root, so each is waited for before the
    // removal. The current side is not in used yet, because new_sides() files it there only when
    // the next pair replaces it, hence the separate call.
    for (const VBOX_SIDE& side : used) wait_for_service_end(side);
    wait_for_service_end(vbox);
    std::string rm = "rm -rf '" + root + "'";
    if (system(rm.c_str()) != 0) perror(rm.c_str());
  }

  // Fresh sides under root/TAG: a home, a slot and (for the real program)
  // a service of their own, so that nothing one sequence left registered
  // meets the next.
  void new_sides(const std::string& tag) {
    // On the first call vbox has no root and nothing is filed. Later the outgoing side is kept,
    // since its socket id is needed to find its service at the end.
    if (!vbox.root.empty()) used.push_back(vbox);
    mkdir((root + "/" + tag).c_str(), 0755);
    // Starting from an empty object also drops the calls recorded on the previous pair, so that
    // index 0 is again the first command of a sequence.
    sim = VBOX_SIDE();
    sim.name = "simulator";
    sim.bin_dir = VBOXSIM_BIN_DIR;
    // The socket id is left empty here on purpose: make_side() takes that as the mark of the
    // simulator and writes its rules file.
    make_side(sim, root + "/" + tag + "/sim");
    vbox = VBOX_SIDE();
    vbox.name = "real";
    vbox.bin_dir = real_dir;
    // Must be set before make_side(), which would otherwise treat this side as the simulator. The
    // process id keeps parallel runs apart and the counter keeps the sides of one test apart:
    // process 4711 gets keldrun-diff-4711-1, then keldrun-diff-4711-2.
    vbox.socket_id = "keldrun-diff-" + std::to_string(getpid()) + "-" +
                     std::to_string(++side_number);
    make_side(vbox, root + "/" + tag + "/real");
  }

  // The job's images, made once by the real program so that both sides
  // open the same valid files: two VDIs of their own (disk and cache) and
  // an ISO image.
  void make_images() {
    VBOX_SIDE maker;
    maker.bin_dir = real_dir;
    maker.socket_id = "keldrun-diff-" + std::to_string(getpid()) + "-images";
    make_side(maker, root + "/images");
    // Filed before the first command runs, so that TearDown() waits for this service even when an
    // assertion below returns early.
    used.push_back(maker);
    enter_side(maker);
    for (const char* file : {"vm_image.vdi", "vm_cache.vdi"}) {
      const std::string path = root + "/" + file;
      VBOX_CALL made = run_on_side(maker, "createmedium disk --filename '" +
                                              path + "' --size 4 --format VDI");
      ASSERT_EQ(made.exit_status, 0) << made.output;
      // Closing takes the disk out of the maker's registry and leaves the file in place, ready for
      // fill_slot() to copy.
      ASSERT_EQ(
          run_on_side(maker, "closemedium disk '" + path + "'").exit_status, 0);
    }
    leave_side();
    write_file(root + "/vm_isocontext.iso", std::string(64 * 1024, '\0'));
  }

  // A slot as the client fills it: the job's images and folders.
  void fill_slot(const VBOX_SIDE& side, const std::string& job) {
    for (const char* file :
         {"vm_image.vdi", "vm_cache.vdi", "vm_isocontext.iso"}) {
      // Each side gets copies of its own, so what one program writes into a disk does not reach
      // the other side or the originals below root.
      write_file(side.slot + "/" + file, read_file(root + "/" + file));
    }
    write_file(side.slot + "/vbox_job.xml", job);
    // The order counts: mkdir makes one level at a time, so /project has to exist before
    // /project/scratch.
    for (const char* d : {"/shared", "/project", "/project/scratch"}) {
      mkdir((side.slot + d).c_str(), 0755);
    }
  }

  void configure(vboxmanage::VBOX_VM& vm, INIT_DATA& init,
                 const VBOX_SIDE& side, const SHAPE& shape) {
    // ASSERT_EQ returns from the function without a value, which is why this is a void function of
    // its own and not part of run_job(), which returns a string. The fields below are set after
    // parsing, so their values are the ones that stand.
    ASSERT_EQ(vm.parse(), 0);
    init.clear();
    init.slot = 3;
    init.major_version = 7;
    init.minor_version = 4;
    snprintf(init.host_info.p_features, sizeof(init.host_info.p_features), "%s",
             shape.features);
    snprintf(init.project_dir, sizeof(init.project_dir), "%s/project",
             side.slot.c_str());
    // The controller gets a pointer to init, not a copy; run_job() keeps both as locals, so they
    // live equally long.
    vm.init_data = &init;
    vm.vm_base_name = kVmName;
    vm.vm_base_description = "job_result_0";
    vm.cpu_count_text = shape.cpus;
    // These names have to match what fill_slot() puts into the slot. The floppy image is the
    // exception: it is not copied there, and its 3 agrees with init.slot above.
    vm.disk_file = "vm_image.vdi";
    vm.iso_file = "vm_isocontext.iso";
    vm.cache_file = "vm_cache.vdi";
    vm.floppy_file = "vm_floppy_3.img";
  }

  // keldrun's controller through one job on `side`: what its calls
  // returned and what it concluded, one item a line.
  std::string run_job(VBOX_SIDE& side, const SHAPE& shape,
                      std::string& settings) {
    // The job file has to be in the slot before configure() parses it. What follows up to
    // leave_side() runs with the environment of this side, which the direct calls of run_on_side()
    // need as much as the controller does.
    fill_slot(side, shape.job);
    enter_side(side);
    vboxmanage::VBOX_VM vm;
    INIT_DATA init;
    configure(vm, init, side, shape);
    std::string seen;
    // Results become text and are not asserted here, so a failing step does not end the sequence.
    // If both sides fail with the same number they still agree; a build that succeeds on one only
    // shows up as two different build_vm lines.
    auto step = [&](const std::string& what, int result) {
      seen += what + " -> " + std::to_string(result) + "\n";
    };
    step("prepare_host_environment", vm.prepare_host_environment());
    // Goes in as reported, so both sides must give the same version. The simulator's is set in
    // kSimulatorRules and has to follow the real program under test.
    seen += "detected_version " + vm.detected_version + "\n";
    seen +=
        "guest additions " + normalized(side, vm.guest_additions_iso) + "\n";
    std::string message;
    step("host_is_ready", vm.host_is_ready(message));
    step("rdp_extpack_installed", vm.rdp_extpack_installed());
    step("query_vm_registration (before)", vm.query_vm_registration());
    step("disk_is_registered (before)", vm.disk_is_registered());
    step("build_vm", vm.build_vm());
    step("query_vm_registration", vm.query_vm_registration());
    step("disk_is_registered", vm.disk_is_registered());
    // Asked through run_on_side(), which does not add to side.calls, so the later comparison of
    // commands sees only what the controller sent. It has to come before unregister_vm(), while
    // the VM still exists.
    settings = settings_view(
        side, run_on_side(side, std::string("showvminfo ") + kVmName +
                                    " --machinereadable")
                  .output);
    // Snapshots of the VM while it is off, as the checkpoints take and
    // prune them, then the tear-down.
    step("take_checkpoint_snapshot", vm.take_checkpoint_snapshot(60));
    // A second snapshot, so that the pruning that follows has more than one to choose from.
    step("take_checkpoint_snapshot", vm.take_checkpoint_snapshot(120));
    step("prune_snapshots", vm.prune_snapshots(false));
    step("restore_checkpoint_snapshot", vm.restore_checkpoint_snapshot());
    step("prune_snapshots (current too)", vm.prune_snapshots(true));
    step("unregister_vm", vm.unregister_vm(true));
    // Asks again after the tear-down, so that a program that still knows the VM is told apart from
    // one that has dropped it.
    step("query_vm_registration (after)", vm.query_vm_registration());
    // Nothing of the slot stays registered.
    seen += "vms: " + normalized(side, run_on_side(side, "list vms").output);
    seen += "hdds: " + normalized(side, run_on_side(side, "list hdds").output);
    leave_side();
    // The port the controller chose for the remote desktop is its own.
    if (vm.remote_desktop_port > 0) {
      // Each run may get another port, so its digits are replaced in commands, answers, results
      // and settings alike; 41234 would read {rdp_port} wherever it occurs. The test for a port
      // above 0 is needed because replacing "0" would rewrite every zero in the texts.
      const std::string p = std::to_string(vm.remote_desktop_port);
      for (VBOX_CALL& call : side.calls) {
        call.command = replace_all(call.command, p, "{rdp_port}");
        call.output = replace_all(call.output, p, "{rdp_port}");
      }
      seen = replace_all(seen, p, "{rdp_port}");
      settings = replace_all(settings, p, "{rdp_port}");
    }
    return seen;
  }

  std::string real_dir;
  // Empty until SetUp() has made the temporary directory, and TearDown() relies on that.
  std::string root;
  // The current pair. enter_side() hands the recorder the address of one of them, so new_sides()
  // may overwrite them only after leave_side().
  VBOX_SIDE sim, vbox;
  std::vector<VBOX_SIDE> used;  // real sides whose service may still run
  // Counts up with each pair within one test, so that no two real sides share a socket id and with
  // it a service.
  int side_number = 0;
};

// Three things are compared for each shape: the recorded calls pair by pair, the controller's own
// results, and the settings of the finished VM. The simulator's run is over and its environment
// left before the real one starts.
TEST_F(DIFFERENTIAL_TEST, KeldrunReadsTheSameOfBothForEachJobShape) {
  int n_shape = 0;
  for (const SHAPE& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    new_sides("shape" + std::to_string(n_shape++));
    std::string sim_settings, real_settings;
    const std::string sim_seen = run_job(sim, shape, sim_settings);
    const std::string real_seen = run_job(vbox, shape, real_settings);

    // The same commands, one by one, and the same reading of each.
    size_t n = std::min(sim.calls.size(), vbox.calls.size());
    for (size_t i = 0; i < n; ++i) {
      // Stops the test at the first command that differs, since the answers after it would belong
      // to different questions. A mere difference between answers lets the loop go on and show the
      // others as well.
      const std::string command = normalized(sim, sim.calls[i].command);
      ASSERT_EQ(command, normalized(vbox, vbox.calls[i].command))
          << "call " << i << ": the sequences part";
      const std::string a = read_view(sim, sim.calls[i]);
      const std::string b = read_view(vbox, vbox.calls[i]);
      EXPECT_EQ(a, b) << command << "\n"
                      << first_difference(a, b) << "\nreal output:\n"
                      << vbox.calls[i].output << "\nsimulator output:\n"
                      << sim.calls[i].output;
    }
    EXPECT_EQ(sim.calls.size(), vbox.calls.size());
    EXPECT_EQ(sim_seen, real_seen) << first_difference(sim_seen, real_seen);
    EXPECT_EQ(sim_settings, real_settings)
        << first_difference(sim_settings, real_settings);
  }
}

// A command sequence outside keldrun's own, on a fresh VM "p" that is off:
// the answers keldrun relies on when it meets these states.
struct POINT {
  const char* name;
  // An entry that starts with an exclamation mark is a step the test carries out itself. $SLOT
  // becomes the slot of the side, once in a command, so an entry may hold it only one time.
  std::vector<std::string> commands;  // each after "VBoxManage -q "
};

// Sends the commands directly, without the controller. Many are meant to be refused: a refusal is
// an answer like any other, and the sequence goes on after it with whatever state it left.
TEST_F(DIFFERENTIAL_TEST, AnswersOfAVmThatIsOffAgree) {
  // The inner quotes are for the shell that runs the command, which keeps the path one argument.
  const std::string disk = "\"$SLOT/vm_image.vdi\"";
  // Later commands lean on the state left by earlier ones, so their order is part of each case.
  // The forwarding case, for example, adds zeta twice and gives three rules no name, and the
  // closing showvminfo shows what each program made of a taken or missing name.
  const std::vector<POINT> points = {
      {"control commands need a running VM (savestate included)",
       {"controlvm p savestate", "controlvm p pause", "controlvm p poweroff"}},
      {"snapshot deletion refusals",
       {"snapshot p take A", "snapshot p take B", "snapshot p restore A",
        "snapshot p delete A", "snapshot p take C", "snapshot p restore A",
        "snapshot p delete A", "snapshot p delete nosuch",
        "snapshot p list --machinereadable"}},
      {"forwarding rules listed by name",
       {"modifyvm p --nic1 nat", "modifyvm p --natpf1 \"zeta,tcp,,2000,,20\"",
        "modifyvm p --natpf1 \",tcp,127.0.0.1,40000,,80\"",
        "modifyvm p --natpf1 \",tcp,127.0.0.1,5900,,5901\"",
        "modifyvm p --natpf1 \",tcp,,5900,,5902\"",
        "modifyvm p --natpf1 \"zeta,tcp,,2001,,21\"",
        "showvminfo p --machinereadable"}},
      {"range refusals",
       {"modifyvm p --memory 0", "modifyvm p --cpus 65",
        "bandwidthctl p add g --type network --limit 10M",
        "modifyvm p --nic1 nat --nicbandwidthgroup1 g",
        "bandwidthctl p remove g", "showvminfo p --machinereadable"}},
      {"changes to a saved VM",
       {"modifyvm p --nic1 nat", "!statefile", "adoptstate p \"$SLOT/p.sav\"",
        "showvminfo p --machinereadable", "modifyvm p --memory 256",
        "modifyvm p --nicbandwidthgroup1 none",
        "bandwidthctl p add g --type network --limit 1M",
        "modifyvm p --nicbandwidthgroup1 g", "bandwidthctl p remove g",
        "modifyvm p --cableconnected1 off",
        "sharedfolder add p --name x --hostpath \"$SLOT\"",
        "storagectl p --name ide --add ide", "controlvm p savestate",
        "snapshot p take A", "snapshot p delete A", "unregistervm p"}},
      {"one disk, two machines",
       {"storagectl p --name \"Hard Disk Controller\" --add ide",
        "createvm --name q --basefolder \"$SLOT\" --register",
        "storagectl q --name \"Hard Disk Controller\" --add ide",
        "storageattach p --storagectl \"Hard Disk Controller\" --port 0 "
        "--device 0 --type hdd --setuuid \"\" --medium " +
            disk,
        "storageattach q --storagectl \"Hard Disk Controller\" --port 0 "
        "--device 0 --type hdd --setuuid \"\" --medium " +
            disk,
        "showhdinfo " + disk,
        "storageattach q --storagectl \"Hard Disk Controller\" --port 1 "
        "--device 0 --type hdd --medium " +
            disk,
        "unregistervm q", "list hdds", "unregistervm p", "list hdds"}},
      {"a disk registered to an earlier VM, its file copied again",
       {"storagectl p --name \"Hard Disk Controller\" --add ide",
        "storageattach p --storagectl \"Hard Disk Controller\" --port 0 "
        "--device 0 --type hdd --setuuid \"\" --medium " +
            disk,
        "!refill", "showhdinfo " + disk,
        "createvm --name q --basefolder \"$SLOT\" --register",
        "storagectl q --name \"Hard Disk Controller\" --add ide",
        "storageattach q --storagectl \"Hard Disk Controller\" --port 0 "
        "--device 0 --type hdd --setuuid \"\" --medium " +
            disk,
        "closemedium disk " + disk, "unregistervm p", "showhdinfo " + disk,
        "unregistervm q --delete", "list hdds"}},
  };
  int n_point = 0;
  for (const POINT& point : points) {
    SCOPED_TRACE(point.name);
    new_sides("point" + std::to_string(n_point++));
    std::string views[2];
    int i = 0;
    // The simulator comes first, so views[0] is its text and views[1] the real program's, the
    // order in which first_difference() labels them.
    for (VBOX_SIDE* side : {&sim, &vbox}) {
      // The job text is empty because no controller parses it here; only the images and folders
      // matter.
      fill_slot(*side, "");
      enter_side(*side);
      run_on_side(*side, "createvm --name p --basefolder \"" + side->slot +
                             "\" --register");
      // Taken by value, because the slot path is written into it and the other side needs the
      // entry unchanged.
      for (std::string command : point.commands) {
        if (command == "!statefile") {
          // Only a file of 1000 zero bytes for adoptstate to be pointed at; no VM was saved to
          // make it.
          write_file(side->slot + "/p.sav", std::string(1000, '\0'));
          continue;
        }
        if (command == "!refill") {
          // Removing the old file first makes the copy a new file and not the old one rewritten.
          // The bytes come from the same original, so the disk carries the same UUID as before.
          unlink((side->slot + "/vm_image.vdi").c_str());
          write_file(side->slot + "/vm_image.vdi",
                     read_file(root + "/vm_image.vdi"));
          continue;
        }
        // Without this the shell would expand $SLOT itself, as a variable of its own environment.
        size_t at = command.find("$SLOT");
        if (at != std::string::npos) command.replace(at, 5, side->slot);
        VBOX_CALL call = run_on_side(*side, command);
        // What keldrun reads, and every line of a list.
        std::string view = read_view(*side, call);
        // read_view() keeps only the name and the state of such a listing, so the settings are
        // added here.
        if (command.find("showvminfo") != std::string::npos) {
          view += settings_view(*side, call.output);
        }
        if (command.find(" list") != std::string::npos) {
          view += normalized(*side, call.output);
        }
        // Only the first word of the command goes in, since the rest may hold the slot path, which
        // differs between the sides.
        views[i] += "$ " + command.substr(0, command.find(' ')) + "\n" + view;
      }
      leave_side();
      ++i;
    }
    EXPECT_EQ(views[0], views[1]) << first_difference(views[0], views[1]);
  }
}

// Has a test of its own because normalized() turns times into a placeholder, which would hide a
// difference in precision. The value is therefore read from the raw output.
TEST_F(DIFFERENTIAL_TEST, StateChangeTimeIsInMilliseconds) {
  for (VBOX_SIDE* side : {&sim, &vbox}) {
    SCOPED_TRACE(side->name);
    enter_side(*side);
    run_on_side(*side, "createvm --name t --basefolder \"" + side->slot +
                           "\" --register");
    const std::string value = listing_value(
        run_on_side(*side, "showvminfo t --machinereadable").output,
        "VMStateChangeTime");
    // Nine digits of fraction are expected, the last six of them zero: .123000000 passes and
    // .123456000 does not. The quotes belong to the pattern because listing_value() leaves them
    // on.
    EXPECT_TRUE(std::regex_match(
        value, std::regex("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                          "[0-9]{2}\\.[0-9]{3}000000\"")))
        << value;
    leave_side();
  }
}

// What a failed call shows keldrun's runner: its status, its code and its
// error lines.
std::string failure_view(const VBOX_SIDE& side, const VBOX_CALL& call) {
  // Narrows read_view() to the lines that begin with exit, result or VBoxManage. The name and
  // state lines that a reader may have printed fall away, so only the failure itself is compared.
  std::string view = read_view(side, call);
  std::string kept;
  size_t start = 0;
  for (size_t end; (end = view.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = view.substr(start, end - start);
    if (line.compare(0, 4, "exit") == 0 || line.compare(0, 6, "result") == 0 ||
        line.compare(0, 10, "VBoxManage") == 0) {
      kept += line + "\n";
    }
  }
  return kept;
}

// Starts `script` in a process group of its own; gives its id.
pid_t start_group(const std::string& script) {
  pid_t pid = fork();
  if (pid == 0) {
    // Makes the child's pid the id of a new group, which end_group() relies on to reach the shell
    // and whatever it has started.
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and the buffered output that
    // the child inherited from the test program.
    _exit(127);
  }
  return pid;
}

void end_group(pid_t pid) {
  // A failed fork gives -1, and negating that would signal process 1; a 0 would signal the test's
  // own group.
  if (pid <= 0) return;
  // The negative number addresses the whole group. Killing only the shell of the reader loop would
  // leave the VBoxManage it is waiting for running.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(DIFFERENTIAL_TEST, CallersBesideAReaderFailAlike) {
  const std::string reader = "showvminfo p --machinereadable";
  const std::string writer = "modifyvm p --cpus 2";
  std::string views[2];

  // The simulator's collision, told by its rule, against one holder.
  enter_side(sim);
  // The VM is created before the session rule is added, so the rule is there only for the holder
  // and the two calls that meet it.
  run_on_side(sim,
              "createvm --name p --basefolder \"" + sim.slot + "\" --register");
  write_file(
      sim.home + "/vboxsim-rules.txt",
      read_file(sim.home + "/vboxsim-rules.txt") + "session hold=60 name=p\n");
  // exec replaces the shell, so the pid returned here is that of VBoxManage itself, the one
  // expected in the lock file below.
  pid_t holder = start_group("exec " + sim.bin_dir + "/VBoxManage -q " +
                             reader + " >/dev/null 2>&1");
  const std::string lock = sim.home + "/vboxsim-session-p.lock";
  const std::string pid = std::to_string(holder) + "\n";
  // Waits until the holder has written its pid into the lock, looking once a millisecond for some
  // 30 seconds at most. Calling sooner could find the VM still free.
  for (int i = 0; i < 30000 && read_file(lock) != pid; ++i) usleep(1000);
  ASSERT_EQ(read_file(lock), pid);
  // Reader first, then writer, the same order as in the loop over the real program, since the two
  // texts are compared as a whole.
  views[0] = failure_view(sim, run_on_side(sim, reader)) +
             failure_view(sim, run_on_side(sim, writer));
  end_group(holder);
  leave_side();

  // The real program beside a loop of readers: each kind of call is tried
  // until one collides.
  enter_side(vbox);
  run_on_side(
      vbox, "createvm --name p --basefolder \"" + vbox.slot + "\" --register");
  pid_t loop = start_group("while :; do " + vbox.bin_dir + "/VBoxManage -q " +
                           reader + " >/dev/null 2>&1; done");
  for (const std::string& command : {reader, writer}) {
    VBOX_CALL call;
    // Whether a call meets a reader is a matter of timing, so one that gets through is thrown away
    // and tried again, up to 400 times. If none collides, the last answer goes into the view and
    // the comparison shows it.
    for (int i = 0; i < 400 && call.exit_status != 1; ++i) {
      call = run_on_side(vbox, command);
    }
    views[1] += failure_view(vbox, call);
  }
  end_group(loop);
  leave_side();
  // A writer that meets a reader's pending request says so instead.
  views[1] = replace_all(views[1], "already has a lock request pending",
                         "is already locked for a session (or being unlocked)");
  EXPECT_EQ(views[0], views[1]) << first_difference(views[0], views[1]);
}

}  // namespace
