// A machine registered with the simulator directly, so that tests of one
// area of the controller need no other area to set it up.
#ifndef KELDRUN_TESTS_VM_VBOXMANAGE_SIM_MACHINE_H_
#define KELDRUN_TESTS_VM_VBOXMANAGE_SIM_MACHINE_H_

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/vm/vboxmanage/sim_vm.h"
#include "vm/vboxmanage/vbox_vm.h"

// A log line of write_log_line, after its time and pid prefix.
inline bool logged(const std::string& err, const std::string& line) {
  return err.find("): " + line + "\n") != std::string::npos;
}

// The lines of `text` that contain `word`, in order.
inline std::vector<std::string> lines_with(const std::string& text,
                                           const std::string& word) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.find(word) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class SIM_MACHINE_TEST : public SIM_VM_TEST {
 protected:
  void SetUp() override {
    SIM_VM_TEST::SetUp();
    vm.vm_base_name = vm.vm_instance_name = "orvik_0123456789abcdef";
    vm.detected_version = "7.2.4";  // the simulator's default
  }

  // createvm, a disk controller and a disk; `guest` (a shell script)
  // becomes the guest program, else the guest idles.
  void create_vm(const std::string& guest = "") {
    const std::string name = quoted(vm.vm_instance_name);
    expect_quiet("createvm --name " + name + " --basefolder " + quoted(slot) +
                 " --ostype \"Linux26\" --register");
    expect_quiet("storagectl " + name +
                 " --name \"Hard Disk Controller\" --add \"ide\"");
    const std::string disk = vm.vm_instance_name + ".img";
    write_file(disk, guest.empty() ? std::string(4096, '\0') : guest);
    chmod(disk.c_str(), 0755);
    expect_quiet("storageattach " + name +
                 " --storagectl \"Hard Disk Controller\" --port 0 --device 0"
                 " --type hdd --medium " +
                 quoted(slot + "/" + disk));
  }

  // Starts the VM headless and waits until it runs.
  void start_vm_directly() {
    vboxmanage("startvm " + quoted(vm.vm_instance_name) + " --type headless");
    EXPECT_EQ(wait_for_info("VMState", "running", 10), "running");
  }

  // The value of `key` in showvminfo --machinereadable, without quotes.
  std::string vm_info(const std::string& key) {
    const std::string text =
        "\n" + vboxmanage("showvminfo " + quoted(vm.vm_instance_name) +
                          " --machinereadable");
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    std::string value = text.substr(at, text.find('\n', at) - at);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }

  // Polls vm_info(key) in real time until it reads `want`; the last value.
  std::string wait_for_info(const std::string& key, const std::string& want,
                            double seconds) {
    std::string value;
    for (int i = 0; i <= seconds * 50; i++) {
      value = vm_info(key);
      if (value == want) break;
      usleep(20000);
    }
    return value;
  }

  static std::string quoted(const std::string& value) {
    return "\"" + value + "\"";
  }

  // Set-up commands of the simulator print nothing alarming.
  void expect_quiet(const std::string& args) {
    const std::string out = vboxmanage(args);
    EXPECT_EQ(out.find("error"), std::string::npos) << args << "\n" << out;
  }

  vboxmanage::VBOX_VM vm;
};

#endif  // KELDRUN_TESTS_VM_VBOXMANAGE_SIM_MACHINE_H_
