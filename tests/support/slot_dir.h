// Test helpers for the slot directory: every test that touches files runs in
// a fresh temporary directory and enters it, as the program runs in its slot.
#ifndef KELDRUN_TESTS_SUPPORT_SLOT_DIR_H_
#define KELDRUN_TESTS_SUPPORT_SLOT_DIR_H_

#include <gtest/gtest.h>

#include <string>

class SLOT_DIR_TEST : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string slot;  // absolute path of the temporary slot directory

 private:
  std::string previous_dir;
};

// Writes `text` to `path` (relative to the working directory).
void write_file(const std::string& path, const std::string& text);
// The whole content of `path`, or "" when it cannot be read.
std::string read_file(const std::string& path);
// Copies a file from tests/fixtures into the working directory.
void copy_fixture(const std::string& fixture, const std::string& as);

// Runs `body` in a child process, redirecting its standard error into a
// string; returns the child's exit status (or 128 + signal). Used to capture
// log lines and to run code that ends the process.
struct CHILD_RESULT {
  int status = -1;
  std::string err;  // what the child wrote to standard error
};
CHILD_RESULT run_in_child(void (*body)(void*), void* arg);

// Captures standard error of the calling process between start and stop.
class STDERR_CAPTURE {
 public:
  STDERR_CAPTURE();
  ~STDERR_CAPTURE();
  std::string stop();  // restores stderr and returns what was written

 private:
  int saved_fd = -1;
  std::string path;
};

#endif  // KELDRUN_TESTS_SUPPORT_SLOT_DIR_H_
