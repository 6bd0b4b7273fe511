// The texts keldrun parses, compared with real VirtualBox output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "tools/vboxsim/tests/sim_fixture.h"

namespace vboxsim {

namespace {

// The labels of a hostinfo listing, with the per-processor lines once.
std::vector<std::string> labels(const std::string& text) {
  // Drops values and processor numbers so that listings from hosts with different processors can
  // be compared. "Processor#3 speed: 2400 MHz" becomes "Processor# speed", kept once. A line
  // without a colon is kept whole, and an empty line gives an empty label.
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // On a last line without a newline, nl is npos and the length becomes huge; substr then cuts
    // it at the end of the text.
    std::string line = text.substr(start, nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    std::string label = line.substr(0, line.find(':'));
    if (label.rfind("Processor#", 0) == 0) {
      // Needs a blank after the processor number, since substr throws when find returns npos.
      label = "Processor#" + label.substr(label.find(' '));
    }
    // Repeats are dropped for processor lines alone. Any other label that appears twice stays
    // twice, so a duplicated line still fails the comparison.
    bool repeated = label.rfind("Processor#", 0) == 0 &&
                    std::find(out.begin(), out.end(), label) != out.end();
    if (!repeated) out.push_back(label);
  }
  return out;
}

std::string trim_lines(const std::string& text) {
  // Removes blanks that stand directly before a newline. Blanks at the very end of a text without
  // a final newline stay.
  return std::regex_replace(text, std::regex(" +\n"), "\n");
}

using TEXTS_TEST = SIM_TEST;

TEST_F(TEXTS_TEST, HostinfoHasTheLinesOfEachVersion) {
  struct ROW {
    const char* version;
    const char* sample;
  } rows[] = {{"4.2.18", "hostinfo-4.2.txt"},
              {"6.1.10", "hostinfo-6.1.txt"},
              {"7.2.4", "hostinfo-7.2.txt"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    setenv("VBOXSIM_VERSION", row.version, 1);
    RUN_RESULT r = vbm("list hostinfo ");
    EXPECT_EQ(r.status, 0);
    // The values belong to the host running the test, so just the labels and their order are
    // compared with the sample.
    EXPECT_EQ(labels(r.output), labels(sample(row.sample)));
    EXPECT_NE(r.output.find("\nProcessor count: "), std::string::npos);
  }
}

TEST_F(TEXTS_TEST, BridgedInterfacesUseTheRealBlock) {
  std::string out = vbm("list bridgedifs").output;
  if (out.empty()) GTEST_SKIP() << "the host has no interface to bridge";
  // Cuts out the first interface block, with the newline that ends it and the blank line after it,
  // because the later check expects both.
  std::string first = out.substr(0, out.find("\n\n") + 2);
  // The name begins at column 17, after "Name:" and twelve blanks. The last check of this test
  // confirms that width.
  std::string name = first.substr(17, first.find('\n') - 17);
  EXPECT_EQ(labels(first), labels(sample("bridgedifs-linux.txt")));
  EXPECT_NE(
      first.find("\nVBoxNetworkName: HostInterfaceNetworking-" + name + "\n\n"),
      std::string::npos);
  EXPECT_EQ(first.rfind("Name:            ", 0), 0u);
}

TEST_F(TEXTS_TEST, ExtensionPackFollowsTheVersion) {
  struct ROW {
    const char* version;
    const char* sample;
  } rows[] = {{"6.0.4", "extpacks-6.0.4.txt"},
              {"7.2.4", "extpacks-7.2.4.txt"},
              {"7.2.6", "extpacks-7.2.6.txt"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    setenv("VBOXSIM_VERSION", row.version, 1);
    std::string want = sample(row.sample);
    // The whole text is compared, column spacing included, which is why blanks at line ends matter
    // here.
    std::string got = vbm("list extpacks").output;
    // The 7.x samples were copied with trailing blanks trimmed.
    if (want.find("Crypto") != std::string::npos) got = trim_lines(got);
    EXPECT_EQ(got, want);
  }
}

TEST_F(TEXTS_TEST, ErrorBlocksMatchTheRealOnes) {
  setenv("VBOXSIM_VERSION", "5.1.0", 1);
  // This machine is never created, so the lookup fails. The name has to equal the one in the
  // sample, because normalize replaces just UUIDs and line numbers.
  EXPECT_EQ(normalize(vbm("showvminfo \"windows7\" --machinereadable ").output),
            normalize(sample("not-found-5.1-showvminfo.txt")));
  setenv("VBOXSIM_VERSION", "4.3.28", 1);
  EXPECT_EQ(normalize(vbm("showhdinfo \"/home/user/stable.vdi\" ").output),
            normalize(sample("file-error-4.3.txt")));
}

TEST_F(TEXTS_TEST, SessionLockWordingChangesAfter51) {
  const std::string vm = "build-iso-1470421601";
  make_vm(vm);
  // The running VM holds the session lock that both commands below run into. The version is
  // switched while it runs, so one machine serves for both wordings.
  ASSERT_EQ(vbm("startvm " + dq(vm) + " --type headless").status, 0);
  setenv("VBOXSIM_VERSION", "5.1.0", 1);
  EXPECT_EQ(normalize(vbm("storagectl " + dq(vm) +
                          " --name \"Hard Disk Controller\" --remove ")
                          .output),
            normalize(sample("lock-5.1.0-storagectl.txt")));
  setenv("VBOXSIM_VERSION", "6.1.20", 1);
  std::string want = sample("lock-6.1-startvm.txt");
  // The name in the sample is as long as vm, 20 characters, so vm.size() also measures the text
  // being replaced. A name of another length would leave characters over or remove too many.
  want.replace(want.find("build-iso-1663686568"), vm.size(), vm);
  EXPECT_EQ(normalize(vbm("startvm " + dq(vm) + " --type headless").output),
            normalize(want));
}

TEST_F(TEXTS_TEST, CreateAndStartPrintTheRealLines) {
  RUN_RESULT r = vbm("createvm --name \"IE7\" --basefolder " + dq(slot) +
                     " --ostype \"Linux26\" --register");
  std::string want = sample("createvm-4.0.txt");
  // 25 is the length of "/home/user/VirtualBox VMs", the base folder in the sample, which gives
  // way to this test's slot.
  want.replace(want.find("/home/user/VirtualBox VMs"), 25, slot);
  EXPECT_EQ(normalize(r.output), normalize(want));
  // The start output contains the machine's name, so the machine is called what the sample calls
  // it and the text can be compared without changes.
  const std::string vm =
      "deploy-8091502b-9830-11e5-bdce-0242d6d54c48-webserver";
  make_vm(vm);
  r = vbm("startvm " + dq(vm) + " --type headless");
  EXPECT_EQ(r.output, sample("startvm-5.0.txt"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(TEXTS_TEST, VersionAndTheUserWarning) {
  setenv("VBOXSIM_VERSION", "7.0.18", 1);
  EXPECT_EQ(vbm("--version ").output, "7.0.18r162988\n");
  rules("host logname_warning\n");
  EXPECT_EQ(vbm("--version ").output, sample("version-7.0.18-logname.txt"));
  // The rule is still in force, so the missing warning comes from the version alone.
  setenv("VBOXSIM_VERSION", "7.0.14", 1);
  EXPECT_EQ(vbm("--version ").output.find("WARNING"), std::string::npos);
}

TEST_F(TEXTS_TEST, SystemPropertiesNameTheGuestAdditions) {
  setenv("VBOXSIM_GUEST_ADDITIONS", "/opt/ga/VBoxGuestAdditions.iso", 1);
  std::string out = vbm("list systemproperties").output;
  // Environment variables outlive a test within the same program, so the path is removed as soon
  // as the listing has been read.
  unsetenv("VBOXSIM_GUEST_ADDITIONS");
  EXPECT_NE(out.find("\nDefault Guest Additions ISO:     "
                     "/opt/ga/VBoxGuestAdditions.iso\n"),
            std::string::npos);
}

TEST_F(TEXTS_TEST, VmLogCarriesStampsPidAndGuestLines) {
  // The guest sleeps after its line so that the VM process is still alive when its command line is
  // read from /proc.
  make_vm("logged", "#!/bin/sh\necho \"line one\"\nsleep 5\n");
  ASSERT_EQ(vbm("startvm \"logged\" --type headless").status, 0);
  ASSERT_EQ(wait_state("logged", "running"), "running");
  std::string log;
  // The guest's output reaches the log with some delay, so it is polled for about two seconds. The
  // checks below then work on that one copy.
  for (int i = 0;
       i < 200 && log.find("Guest Log: line one") == std::string::npos; ++i) {
    usleep(10000);
    log = vm_log("logged");
  }
  std::smatch m;
  // The leading newline ties the stamp to the start of a line, and the group captures the pid for
  // the lookup in /proc.
  ASSERT_TRUE(std::regex_search(
      log, m,
      std::regex(
          "\n[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} Process ID: ([0-9]+)\n")));
  std::string pid = m[1];
  std::string cmdline = read_file("/proc/" + pid + "/cmdline");
  // Shows that the logged pid is that of the simulator's VM process and not of the VBoxManage
  // command that started it.
  EXPECT_NE(cmdline.find("vboxsim-vm-process"), std::string::npos);
  EXPECT_TRUE(
      std::regex_search(log, std::regex("\n[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{"
                                        "6} VMMDev: Guest Log: line one\n")));
  EXPECT_FALSE(read_file(slot + "/logged/Logs/VBoxStartup.log").empty());
}

TEST_F(TEXTS_TEST, SnapshotTextsMatchTheRealOnes) {
  make_vm("snaps");
  RUN_RESULT none = vbm("snapshot \"snaps\" list ");
  EXPECT_EQ(none.output, sample("no-snapshots.txt"));
  // An empty list is reported as a plain message, yet the command still fails with status 1.
  EXPECT_EQ(none.status, 1);
  setenv("VBOXSIM_VERSION", "6.0.12", 1);
  // Name and description repeat those in the samples, since the listing compared afterwards prints
  // what was given here.
  RUN_RESULT take =
      vbm("snapshot \"snaps\" take \"0_os_init\" --description "
          "\"Minimize installation\"");
  EXPECT_EQ(normalize(take.output),
            normalize(sample("snapshot-take-6.0.12.txt")));
  EXPECT_EQ(normalize(vbm("snapshot \"snaps\" list ").output),
            normalize(sample("snapshot-list-6.0.12.txt")));
}

TEST_F(TEXTS_TEST, StatisticsUseTheCounterForm) {
  make_vm("stats",
          "#!/bin/sh\necho \"rx 79582107\" >> \"$VBOXSIM_GUEST_NET\"\n"
          "sleep 5\n");
  ASSERT_EQ(vbm("startvm \"stats\" --type headless").status, 0);
  ASSERT_EQ(wait_state("stats", "running"), "running");
  std::string out;
  // The counter appears once the guest's line has been read. The loop stops at the first exact
  // match, and after the last try the check below shows the difference.
  for (int i = 0; i < 200; ++i) {
    out = vbm("debugvm \"stats\" statistics --pattern "
              "\"/Devices/*/ReceiveBytes\" ")
              .output;
    if (out == sample("statistics-format.txt")) break;
    usleep(10000);
  }
  EXPECT_EQ(out, sample("statistics-format.txt"));
}

// Each version goes through all seven rows. The expected language must be present and the other
// one absent, so a listing that printed both would fail too.
TEST_F(TEXTS_TEST, RussianHostTranslatesTheLabelsFrom70) {
  make_vm("m");
  rules("host language=ru\n");
  const std::string image = dq(slot + "/m.img");
  struct ROW {
    std::string command;
    const char* russian;  // with the catalog's own spacing
    const char* english;
  } rows[] = {
      {"list hostinfo ",
       "\nЧисло активных процессоров: ", "\nProcessor online count: "},
      {"list hostinfo ", "\nЧисло процессоров: ", "\nProcessor count: "},
      {"list systemproperties",
       "\nISO Дополнений Гостевой ОС по умолчанию:     /",
       "\nDefault Guest Additions ISO:     /"},
      {"list extpacks", "Пакеты расширений: 1\nПакет no. 0: Oracle ",
       "Extension Packs: 1\nPack no. 0:   Oracle "},
      {"list extpacks", "\nГодный:        true\n", "\nUsable: "},
      {"snapshot \"m\" list", "У этой машины нет снимков\n",
       "This machine does not have any snapshots\n"},
      {"showhdinfo " + image,
       "\nИспользуется в ВМ: m (UUID: ", "\nIn use by VMs:  m (UUID: "},
  };
  struct VERSION {
    const char* name;
    bool russian;
  } versions[] = {{"6.1.40", false}, {"7.0.10", true}, {"7.2.4", true}};
  // 6.1.40 runs under the same language rule and must stay English, which ties the translation to
  // the version.
  for (const VERSION& v : versions) {
    setenv("VBOXSIM_VERSION", v.name, 1);
    for (const ROW& row : rows) {
      SCOPED_TRACE(std::string(v.name) + " " + row.command + ": " +
                   row.russian);
      std::string out = vbm(row.command).output;
      EXPECT_NE(out.find(v.russian ? row.russian : row.english),
                std::string::npos)
          << out;
      EXPECT_EQ(out.find(v.russian ? row.english : row.russian),
                std::string::npos)
          << out;
    }
  }
}

TEST_F(TEXTS_TEST, RussianHostKeepsMachineReadableAndErrorLinesEnglish) {
  // Without any interface to bridge, the adapter named further down cannot exist, whatever network
  // the real host has.
  rules("host language=ru\nhost no_bridged\n");
  setenv("VBOXSIM_VERSION", "7.0.10", 1);
  make_vm("s");
  RUN_RESULT r = vbm("startvm \"s\" --type headless");
  EXPECT_EQ(r.output,
            "Ожидание запуска ВМ \"s\"...\nВМ \"s\" успешно запущена.\n");
  EXPECT_EQ(wait_state("s", "running"), "running");
  // Finding the text from position 0 backwards matches just at the start, so the output must begin
  // with the English error, with no translated line before it.
  EXPECT_EQ(vbm("showvminfo \"nothing\" --machinereadable")
                .output.rfind("VBoxManage: error: Could not find a registered "
                              "machine named 'nothing'\nVBoxManage: error: "
                              "Details: code VBOX_E_OBJECT_NOT_FOUND",
                              0),
            0u);

  make_vm("b");
  // modifyvm accepts an adapter that does not exist; the fault shows up when the machine is
  // started.
  ASSERT_EQ(
      vbm("modifyvm \"b\" --nic1 bridged --bridgeadapter1 \"eth9\" ").status,
      0);
  r = vbm("startvm \"b\" --type headless");
  // Both languages meet in one output: the progress line is translated, and the error after it
  // stays in English.
  EXPECT_EQ(r.output.rfind("Ожидание запуска ВМ \"b\"...\nVBoxManage: error: "
                           "Nonexistent host networking interface, name "
                           "'eth9'",
                           0),
            0u)
      << r.output;
}

}  // namespace

}  // namespace vboxsim
