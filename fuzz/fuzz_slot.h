// A private working directory for the fuzz targets whose readers take their
// file from the slot: entered once, its files written for every input.
#ifndef KELDRUN_FUZZ_FUZZ_SLOT_H_
#define KELDRUN_FUZZ_FUZZ_SLOT_H_

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Makes a fresh directory under $TMPDIR (or /tmp) and enters it; removed at
// exit with what the targets wrote into it. Aborts when it cannot be made,
// as no input could be tried. Called from LLVMFuzzerInitialize with its
// arguments: the corpus directories, input files and artifact prefix that
// libFuzzer was given relative to the starting directory are made absolute
// first, and crashes are saved there ("-artifact_prefix=<start>/") unless
// the command line says otherwise.
inline void enter_fuzz_slot(int* argc, char*** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  char start[4096];
  if (!getcwd(start, sizeof(start))) abort();
  const std::string here = std::string(start) + "/";
  bool prefix_given = false;
  for (int i = 0; i < *argc; i++) {
    std::string arg = (*argv)[i];
    const std::string flag = "-artifact_prefix=";
    if (arg.compare(0, flag.size(), flag) == 0) {
      prefix_given = true;
      if (arg[flag.size()] != '/') arg.insert(flag.size(), here);
    } else if (i > 0 && arg[0] != '-' && arg[0] != '/') {
      arg = here + arg;
    }
    texts.push_back(arg);
  }
  if (!prefix_given) texts.push_back("-artifact_prefix=" + here);
  for (std::string& text : texts) args.push_back(&text[0]);
  args.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = args.data();

  static std::string dir;
  const char* tmp = getenv("TMPDIR");
  dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/keldrun-fuzz-XXXXXX";
  if (!mkdtemp(&dir[0]) || chdir(dir.c_str()) != 0) {
    perror(dir.c_str());
    abort();
  }
  atexit([] {
    std::string command = "rm -rf '" + dir + "'";
    if (chdir("/") == 0 && system(command.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
  });
}

// Replaces `name` in the working directory with the input bytes.
inline void write_slot_file(const char* name, const uint8_t* data,
                            size_t size) {
  FILE* f = fopen(name, "wb");
  if (!f) {
    perror(name);
    abort();
  }
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

#endif  // KELDRUN_FUZZ_FUZZ_SLOT_H_
