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

// Makes a fresh directory under $TMPDIR (or /tmp) and enters it; removed at
// exit with what the targets wrote into it. Aborts when it cannot be made,
// as no input could be tried.
inline void enter_fuzz_slot() {
  static std::string dir;
  const char* tmp = getenv("TMPDIR");
  dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/keldrun-fuzz-XXXXXX";
  if (!mkdtemp(&dir[0]) || chdir(dir.c_str()) != 0) abort();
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
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

#endif  // KELDRUN_FUZZ_FUZZ_SLOT_H_
