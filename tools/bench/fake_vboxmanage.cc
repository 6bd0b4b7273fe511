// A stand-in for VBoxManage in the runner benchmarks: prints what a state
// query prints, about 2 KiB, in one write, and ends; as cheap to start as a
// program can be, so that the rows show the caller's cost.
#include <unistd.h>

#include <string>

int main() {
  std::string text =
      "name=\"orvik_slot_3\"\nVMState=\"running\"\n"
      "VMStateChangeTime=\"2026-12-22T10:00:00.000000000\"\n";
  for (int i = 0; i < 28; ++i) {
    text +=
        "storagecontrollername0=\"Hard Disk Controller\"\n"
        "storagecontrollertype0=\"PIIX4\"\n";
  }
  return write(1, text.data(), text.size()) < 0 ? 1 : 0;
}
