/*
 * Checks the reading of traffic counters and the setting of CPU cap, network cap and network
 * switch on a simulated VM. The counter sum is tested as a plain function; the rest call the VM
 * object, then compare the return value, the log, the exact command in the replay and often the
 * value the simulator now reports. Fields such as detected_version and is_up are set by hand,
 * since they choose which form of a command is sent. The table tests reuse one machine, so they
 * clear the replay for each row.
 */
#include "vm/vboxmanage/throttles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "tests/vm/vboxmanage/sim_machine.h"

namespace {

using THROTTLES_TEST = SIM_MACHINE_TEST;

// Each quoted value after c=" is added up: 1000 + 2500 gives 3500. Text that is no number and
// "nan" add nothing, so one bad counter does not spoil the total.
TEST(STATISTICS_COUNTERS, EveryCounterIsSummed) {
  const struct {
    const char* output;
    double total;
  } rows[] = {
      {"<Statistics>\n"
       "<Counter c=\"1000\" unit=\"bytes\" "
       "name=\"/Devices/E1k0/ReceiveBytes\"/>\n"
       "<Counter c=\"2500\" unit=\"bytes\" "
       "name=\"/Devices/E1k1/ReceiveBytes\"/>\n"
       "</Statistics>\n\n",
       3500},
      {"<Statistics>\n</Statistics>\n\n", 0},
      {"<Counter c=\"junk\"/><Counter c=\"7\"/><Counter c=\"nan\"/>", 7},
      {"<Counter c=\"12", 12},  // no closing quote
      {"c=1 abc=\"5\"", 5},     // any c=" counts, the bare c= does not
  };
  for (const auto& row : rows) {
    EXPECT_EQ(vboxmanage::sum_statistics_counters(row.output), row.total)
        << row.output;
  }
}

TEST_F(THROTTLES_TEST, TrafficTotalsComeFromTheDeviceCounters) {
  // The guest program appends its byte counts to the file the simulator takes its counters from,
  // then sleeps so that the VM stays up while they are read.
  create_vm(
      "#!/bin/sh\n"
      "printf 'tx 1000\\nrx 2500\\n' >> \"$VBOXSIM_GUEST_NET\"\n"
      "exec sleep 600\n");
  start_vm_directly();
  double received = -1;
  // The guest writes in its own time, so the total is polled: up to 250 reads, 20 ms apart, about
  // five seconds. A failed read ends the test at once.
  for (int i = 0; i < 250 && received != 2500; i++) {
    ASSERT_EQ(vm.read_bytes_received(received), 0);
    if (received != 2500) usleep(20000);
  }
  EXPECT_EQ(received, 2500);
  double sent = -1;
  // One read is enough, because the guest writes both counts with a single printf and the received
  // count has already arrived.
  EXPECT_EQ(vm.read_bytes_sent(sent), 0);
  EXPECT_EQ(sent, 1000);

  const std::string name = quoted(vm.vm_instance_name);
  EXPECT_EQ(lines_with(replay(), "TransmitBytes"),
            (std::vector<std::string>{
                "VBoxManage -q debugvm " + name +
                " statistics --pattern \"/Devices/*/TransmitBytes\" "}));
  // Only the first line is compared, as the number of polls varies from run to run.
  EXPECT_EQ(lines_with(replay(), "ReceiveBytes")[0],
            "VBoxManage -q debugvm " + name +
                " statistics --pattern \"/Devices/*/ReceiveBytes\" ");
}

TEST_F(THROTTLES_TEST, FailedStatisticsLeaveTheTotalAlone) {
  MANUAL_CLOCK clock;
  create_vm();  // not running: debugvm refuses
  // Two different start values, neither of them zero, would show a total that was reset or written
  // to the wrong variable.
  double sent = 42, received = 43;
  STDERR_CAPTURE capture;
  EXPECT_NE(vm.read_bytes_sent(sent), 0);
  EXPECT_NE(vm.read_bytes_received(received), 0);
  const std::string err = capture.stop();
  EXPECT_EQ(sent, 42);
  EXPECT_EQ(received, 43);
  EXPECT_NE(err.find("Error in get bytes sent for VM: "), std::string::npos);
  EXPECT_NE(err.find("Error in get bytes received for VM: "),
            std::string::npos);
}

TEST_F(THROTTLES_TEST, CpuCapReachesTheRunningVm) {
  create_vm();
  start_vm_directly();
  STDERR_CAPTURE capture;
  EXPECT_EQ(vm.set_cpu_cap(35), 0);
  EXPECT_TRUE(logged(capture.stop(), "Setting CPU throttle for VM. (35%)"));
  EXPECT_EQ(replay(), "VBoxManage -q controlvm " + quoted(vm.vm_instance_name) +
                          " cpuexecutioncap 35 \n");
  // Asks the simulator for the cap as well, so the test covers the effect on the machine and not
  // just the command text.
  EXPECT_EQ(vm_info("cpuexecutioncap"), "35");
}

TEST_F(THROTTLES_TEST, NetworkCapFormFollowsTheVersion) {
  // In order on one stopped VM, so that each row changes what the one
  // before set.
  const struct {
    // Up to 4.2.0 the cap is a NIC speed, and 0 is passed on as it is. From 4.2.1 a bandwidth
    // group is set, reported in bytes: 128 KB is 128 * 1024 = 131072. There a cap of 0 becomes
    // 1024G, which is 1024^4 = 1099511627776.
    const char* version;
    int32_t kilobytes;
    const char* log;
    const char* arguments;  // after the VM name
    const char* key;
    const char* value;
  } rows[] = {
      {"4.2.0", 512, "(512KB)", " --nicspeed1 512 ", "nicspeed1", "512"},
      {"4.2.0", 0, "(1024GB)", " --nicspeed1 0 ", "nicspeed1", "0"},
      // An unreadable version is taken as a current one.
      {"Unknown", 128, "(128KB)",
       " set \"orvik_0123456789abcdef_net\" --limit 128K ", "BandwidthGroup0",
       "\"orvik_0123456789abcdef_net\",Network,131072"},
      {"4.2.1", 256, "(256KB)",
       " set \"orvik_0123456789abcdef_net\" --limit 256K ", "BandwidthGroup0",
       "\"orvik_0123456789abcdef_net\",Network,262144"},
      {"4.3.10", 0, "(1024GB)",
       " set \"orvik_0123456789abcdef_net\" --limit 1024G ", "BandwidthGroup0",
       "\"orvik_0123456789abcdef_net\",Network,1099511627776"},
  };
  create_vm();
  const std::string name = quoted(vm.vm_instance_name);
  // The newer form only changes a limit with "set", so the group must exist before the first such
  // row. Its name is the VM name with _net added.
  expect_quiet("bandwidthctl " + name +
               " add \"orvik_0123456789abcdef_net\" --type network"
               " --limit 1024G");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    vm.detected_version = row.version;
    write_file("vbox_replay.txt", "");
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.set_network_cap(row.kilobytes), 0);
    EXPECT_TRUE(logged(capture.stop(), std::string("Setting network throttle "
                                                   "for VM. ") +
                                           row.log));
    const bool nicspeed = std::string(row.key) == "nicspeed1";
    EXPECT_EQ(replay(),
              "VBoxManage -q " +
                  std::string(nicspeed ? "modifyvm " : "bandwidthctl ") + name +
                  row.arguments + "\n");
    EXPECT_EQ(vm_info(row.key), row.value);
  }
}

TEST_F(THROTTLES_TEST, NetworkSwitchWorksStoppedAndRunningWithoutLockRetries) {
  // The stopped rows first; the VM is started before the first running one.
  const struct {
    bool running;
    bool enabled;
    const char* arguments;  // after the VM name
  } rows[] = {
      {false, false, " --cableconnected1 off "},
      {false, true, " --cableconnected1 on "},
      {true, false, " setlinkstate1 off"},
      {true, true, " setlinkstate1 on"},
  };
  MANUAL_CLOCK clock;
  create_vm();
  const std::string name = quoted(vm.vm_instance_name);
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.running ? "running" : "stopped")
                                    << ", enabled " << row.enabled);
    // Starts the VM once, at the first running row; the second finds it running already.
    if (row.running && vm_info("VMState") != "running") start_vm_directly();
    // The start went past the VM object, so the flag is set by hand. It decides between controlvm
    // for a running VM and modifyvm for a stopped one.
    vm.is_up = row.running;
    // Starts from the opposite of the expected result, so the check below fails if the call leaves
    // the field alone.
    vm.network_cut = row.enabled;
    write_file("vbox_replay.txt", "");
    STDERR_CAPTURE capture;
    EXPECT_EQ(vm.set_network_enabled(row.enabled), 0);
    EXPECT_TRUE(logged(capture.stop(),
                       row.enabled ? "Enabling network access for VM."
                                   : "Disabling network access for VM."));
    EXPECT_EQ(vm.network_cut, !row.enabled);
    EXPECT_EQ(replay(),
              "VBoxManage -q " +
                  std::string(row.running ? "controlvm " : "modifyvm ") + name +
                  row.arguments + "\n");
    EXPECT_EQ(vm_info("cableconnected1"), row.enabled ? "on" : "off");
  }
  // No row touched the clock, so no command was held up by a wait between retries.
  EXPECT_TRUE(clock.calls().empty());
}

// network_cut records what was asked for, not what took effect: it changes even though the command
// fails. Code that reads it must not take it for the real state of the link.
TEST_F(THROTTLES_TEST, NetworkCutFollowsTheRequestWhenTheCommandFails) {
  MANUAL_CLOCK clock;
  vm.vm_instance_name = "no such VM";
  const bool rows[] = {false, true};
  for (bool enabled : rows) {
    SCOPED_TRACE(enabled);
    vm.network_cut = enabled;
    STDERR_CAPTURE capture;
    EXPECT_NE(vm.set_network_enabled(enabled), 0);
    const std::string err = capture.stop();
    EXPECT_EQ(vm.network_cut, !enabled);
    EXPECT_NE(err.find(enabled ? "Error in enable network for VM: "
                               : "Error in disable network for VM: "),
              std::string::npos);
  }
}

}  // namespace
