// What the kill-and-restart test needs besides the client simulator: the
// processes of a run (the simulator as a child of the test, keldrun as its
// child, the commands keldrun runs), the slot's files as they change, and
// the slot lock's holder.
#ifndef KELDRUN_TESTS_E2E_KILL_HARNESS_H_
#define KELDRUN_TESTS_E2E_KILL_HARNESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `argv` as a child with standard output and error in `out_path`;
// its process id, or -1.
pid_t start_child(const std::vector<std::string>& argv,
                  const std::string& out_path);
// The first child of `parent` whose command name is `comm`, or 0.
pid_t child_named(pid_t parent, const std::string& comm);
// Every descendant of `root` (children first), the VM processes left out:
// they outlive the commands that started them.
std::vector<pid_t> command_processes(pid_t root);
// The arguments of `pid`; empty once it has ended.
std::vector<std::string> process_arguments(pid_t pid);
// True while a descendant of `root` runs with `words` among its arguments,
// in that order.
bool command_running(pid_t root, const std::vector<std::string>& words);
// True while `pid` exists and is not a zombie.
bool process_alive(pid_t pid);
// The VM processes of the simulator whose environment holds `mark`.
int vm_processes(const std::string& mark);
// The process holding a write lock on `path`, 0 for none, -1 when the file
// cannot be opened.
pid_t lock_holder(const std::string& path);

// The text a file gained since the last look; starts over when the file
// shrank (a rotation).
class FILE_TAIL {
 public:
  explicit FILE_TAIL(const std::string& path = "") : path_(path) {}
  // Reads what was appended; the whole text read since `restart`.
  const std::string& update();
  // Forgets the text read so far and goes on from the file's end.
  void restart();

 private:
  std::string path_;
  long offset_ = 0;
  std::string text_;
};

// Names created or opened in a directory, through inotify.
class DIR_WATCH {
 public:
  explicit DIR_WATCH(const std::string& dir);
  ~DIR_WATCH();
  // True when `name` was created or opened since the last call (waits up to
  // `wait_ms` for an event). Every pending event is taken.
  bool saw(const std::string& name, int wait_ms);

 private:
  int fd_ = -1;
};

// The checkpoint file, read by keldrun's own reader.
struct CHECKPOINT_TEXT {
  bool present = false;
  bool whole = false;  // all keldrun writes for what it holds, nothing cut
  double elapsed = 0;
  double cpu = 0;
};
CHECKPOINT_TEXT read_checkpoint(const std::string& path);

#endif  // KELDRUN_TESTS_E2E_KILL_HARNESS_H_
