// A stand-in application for the simulator's tests. It reads the mailboxes
// at byte offsets of its own (not the simulator's constants), logs every
// message it takes to app_log.txt in its working directory, and plays a
// script given as arguments, each "SECOND:ACTION[:ARG...]":
//   status:CPU:FRACTION  trickle:VARIETY:TEXT  upload:NAME  display:TEXT
//   reports (a status report every second from then on)  probe  touch:NAME
//   finish:STATUS  temporary_exit:DELAY:REASON  exit:STATUS  crash
// "--second S" scales its clock like the simulator's. <quit/> ends it with
// 0, <abort/> with 194.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct STUB_ACTION {
  // In scaled seconds since the start, the unit now() returns.
  double at = 0;
  std::vector<std::string> words;  // action and its arguments
  // Stays false while the mailbox is full, which makes the main loop try the action again on its
  // next pass.
  bool done = false;
};

// Null until attach() succeeds, so take() and post() must not be called before that.
char* block = nullptr;
FILE* app_log = nullptr;
double second = 1.0;
double start = 0;
int client_pid = 0;

double real_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// With "--second 0.01", half a real second reads as 50.
double now() { return (real_now() - start) / second; }

void log_line(const std::string& what, const std::string& text) {
  std::string flat;
  for (char c : text)
    flat += c == '\n' ? std::string("\\n") : std::string(1, c);
  fprintf(app_log, "%.3f %s %s\n", now(), what.c_str(), flat.c_str());
  // Flushed line by line, so that a test can read the log while the stub runs and no line is lost
  // when the crash action kills the process.
  fflush(app_log);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long value_after(const std::string& text, const char* tag) {
  size_t pos = text.find(tag);
  // A missing tag gives 0, the same as a tag with no number behind it. When the tag is there,
  // strtol stops at the "<" of the closing tag.
  if (pos == std::string::npos) return 0;
  return strtol(text.c_str() + pos + strlen(tag), nullptr, 10);
}

// Reads the key and the client's pid from init_data.xml and maps the shared block. The start line
// is logged before the mapping is tried, so it is there even when attaching fails. Needs app_log
// to be open.
bool attach() {
  std::string init = read_all("init_data.xml");
  long key = value_after(init, "<shm_key>");
  client_pid = int(value_after(init, "<client_pid>"));
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof(cwd))) cwd[0] = '\0';
  log_line("start", std::string("cwd=") + cwd +
                        " pid=" + std::to_string(getpid()) +
                        " shm_key=" + std::to_string(key) +
                        " client_pid=" + std::to_string(client_pid));
  void* addr = nullptr;
  // Key -1 selects the mapped file in the working directory instead of a System V segment.
  if (key == -1) {
    int fd = open("orvik_mmap_file", O_RDWR);
    if (fd < 0) return false;
    addr = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (addr == MAP_FAILED) return false;
  } else {
    // Size 0 without IPC_CREAT opens an existing segment of whatever size and never makes a new
    // one.
    int id = shmget(key_t(key), 0, 0);
    if (id < 0) return false;
    addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) return false;
  }
  block = static_cast<char*>(addr);
  return true;
}

// A mailbox is a flag byte followed by the text. The acquire load makes the writer's text visible
// once the flag is seen, and the flag is cleared only after the text has been copied, because the
// writer may reuse the mailbox from then on.
bool take(int offset, std::string* text) {
  if (__atomic_load_n(block + offset, __ATOMIC_ACQUIRE) == 0) return false;
  *text = std::string(block + offset + 1);
  __atomic_store_n(block + offset, char(0), __ATOMIC_RELEASE);
  return true;
}

bool post(int offset, const std::string& text) {
  if (__atomic_load_n(block + offset, __ATOMIC_ACQUIRE) != 0) return false;
  // The limit of 1023 includes the terminating zero, so a text is cut to 1022 characters and the
  // last byte touched is offset + 1023, just before the next 1024-byte step.
  snprintf(block + offset + 1, 1023, "%s", text.c_str());
  // Raised last, so that a reader who sees the flag also sees the whole text.
  __atomic_store_n(block + offset, char(1), __ATOMIC_RELEASE);
  return true;
}

void write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

void log_status_files() {
  DIR* d = opendir(".");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, 10, "orvik_ufs_") != 0) continue;
    std::string line = read_all(name);
    // Logs the name without its ten-character prefix and the first line of the file; with no line
    // break in it, find() returns npos and the whole text is taken.
    log_line("ufs", name.substr(10) + " " + line.substr(0, line.find('\n')));
  }
  closedir(d);
}

void read_mailboxes() {
  std::string text;
  if (take(4096, &text)) log_line("liveness_in", text);
  if (take(7168, &text)) {
    log_line("trickle_in", text);
    if (text.find("<upload_file_status/>") != std::string::npos)
      log_status_files();
  }
  // Taken last, because quit and abort end the process here: messages waiting in the other two
  // mailboxes are logged first.
  if (take(0, &text)) {
    log_line("control_in", text);
    if (text.find("<quit/>") != std::string::npos) exit(0);
    if (text.find("<abort/>") != std::string::npos) exit(194);
  }
}

std::string report(double cpu, double fraction) {
  char buf[256];
  snprintf(buf, sizeof(buf),
           "<current_cpu_time>%e</current_cpu_time>\n"
           "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
           "<fraction_done>%e</fraction_done>\n",
           cpu, cpu, fraction);
  return buf;
}

std::string arg(const STUB_ACTION& a, size_t i) {
  // A missing argument reads as empty, which the numeric actions turn into 0.
  return i < a.words.size() ? a.words[i] : "";
}

// Words from `i` on, joined again: texts may hold ':'.
std::string rest(const STUB_ACTION& a, size_t i) {
  std::string out;
  // Puts back the colons that parse_script split on: the words display, a, b from index 1 give
  // "a:b".
  for (; i < a.words.size(); ++i) out += (out.empty() ? "" : ":") + a.words[i];
  return out;
}

// False while the action has to be tried again (its mailbox is full).
bool act(const STUB_ACTION& a) {
  // There is at least one word, since parse_script drops entries without an action.
  const std::string& what = a.words[0];
  if (what == "status")
    return post(5120, report(strtod(arg(a, 1).c_str(), nullptr),
                             strtod(arg(a, 2).c_str(), nullptr)));
  if (what == "display") return post(3072, rest(a, 1));
  if (what == "trickle") {
    // The file is written before the message that announces it. If the mailbox is full, the retry
    // writes the same file again.
    write_text("trickle_up.xml",
               "<variety>" + arg(a, 1) + "</variety>\n" + rest(a, 2));
    return post(6144, "<have_new_trickle_up/>\n");
  }
  if (what == "upload") {
    write_text("orvik_ufr_" + arg(a, 1), "");
    return post(6144, "<have_new_upload_file/>\n");
  }
  if (what == "touch") {
    write_text(arg(a, 1), "");
    log_line("touch", arg(a, 1));
  } else if (what == "probe") {
    // Signal 0 only checks that the process can be signalled. Pid 0 would mean the stub's own
    // process group, hence the test for a positive pid.
    bool alive = client_pid > 0 && kill(client_pid, 0) == 0;
    log_line("probe", alive ? "alive" : "gone");
  } else if (what == "finish") {
    write_text("orvik_finish_called", arg(a, 1) + "\n");
    exit(atoi(arg(a, 1).c_str()));
  } else if (what == "temporary_exit") {
    write_text("orvik_temporary_exit", arg(a, 1) + "\n" + arg(a, 2) + "\n");
    exit(0);
  } else if (what == "exit") {
    exit(atoi(arg(a, 1).c_str()));
  } else if (what == "crash") {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // With the default action restored, the raised signal ends the process, and the wait status
    // shows SIGSEGV.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  return true;
}

std::vector<STUB_ACTION> parse_script(int argc, char** argv) {
  std::vector<STUB_ACTION> script;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--second" && i + 1 < argc) {
      second = strtod(argv[++i], nullptr);
      continue;
    }
    STUB_ACTION a;
    std::stringstream in(s);
    std::string part;
    std::getline(in, part, ':');
    // "3:exit:0" becomes time 3 with the words exit and 0.
    a.at = strtod(part.c_str(), nullptr);
    while (std::getline(in, part, ':')) a.words.push_back(part);
    if (!a.words.empty()) script.push_back(a);
  }
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before anything is logged, since every log line carries a time counted from here.
  start = real_now();
  std::vector<STUB_ACTION> script = parse_script(argc, argv);
  app_log = fopen("app_log.txt", "w");
  if (!app_log || !attach()) return 90;
  // Negative means that periodic reports are off; the reports action sets it to its own time.
  double next_report = -1;
  timespec pause{};
  for (;;) {
    read_mailboxes();
    for (STUB_ACTION& a : script) {
      // Each pass tries every action that is due, in script order. One held up by a full mailbox
      // does not block the others, so a later action can overtake it.
      if (a.done || now() < a.at) continue;
      if (a.words[0] == "reports") {
        next_report = a.at;
        a.done = true;
      } else {
        a.done = act(a);
      }
    }
    if (next_report >= 0 && now() >= next_report) {
      // The result is ignored: if the last report is still unread, this one is dropped. The
      // fraction is made up from the clock, 0.25 at second 25.
      post(5120, report(now(), now() / 100));
      // Counted from the planned time rather than from now(), so the polling delay does not add
      // up.
      next_report += 1;
    }
    if (now() > 600) return 91;  // never outlive a broken test for long
    // Polls about ten times per scaled second.
    double step = 0.1 * second;
    pause.tv_sec = time_t(step);
    pause.tv_nsec = long((step - double(pause.tv_sec)) * 1e9);
    nanosleep(&pause, nullptr);
  }
}
