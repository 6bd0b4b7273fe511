// The host's coprocessors, element <coprocs>: a table whose first entry is
// always the CPU, plus one detailed record each for NVIDIA, AMD and Intel
// GPUs.
#ifndef KELDRUN_INITDATA_COPROCS_H_
#define KELDRUN_INITDATA_COPROCS_H_

#include <cstdint>

#include "initdata/coproc_records.h"

struct TEXT_STREAM;
struct XML_READER;

constexpr int kMaxCoprocs = 8;  // table entries, "CPU" included

// Kinds of coprocessor; the numbers are those of coproc_type_name.
constexpr int kCoprocGeneric = -1;
constexpr int kCoprocCpu = 0;
constexpr int kCoprocNvidia = 1;
constexpr int kCoprocAmd = 2;
constexpr int kCoprocIntel = 3;
constexpr int kCoprocMinerAsic = 4;

// The kind of a type name: "CUDA" and "NVIDIA" are NVIDIA, "ATI" is AMD,
// "intel_gpu" Intel, "miner_asic" a kind of its own; "CPU" and every other
// name are generic entries.
int coproc_kind(const char* type);

struct COPROCS {
  COPROC entries[kMaxCoprocs];  // entries[0] is "CPU"
  int32_t n_entries = 1;        // entries in use
  COPROC_NVIDIA nvidia;         // element <coproc_cuda>
  COPROC_ATI ati;               // element <coproc_ati>
  COPROC_INTEL intel_gpu;       // element <coproc_intel_gpu>

  COPROCS();
  // Only the "CPU" entry left; the detailed records cleared.
  void clear();
  // Clears, then reads a <coprocs> body through its end tag. A detailed
  // record that reads adds an entry of its kind; one that fails is cleared.
  // A <coproc> that fails (no type) is left out and reported on standard
  // error. Entries beyond kMaxCoprocs are read and dropped. 0, or -112 when
  // the input ends first.
  int parse(XML_READER& reader);
  // Writes the element with every entry after "CPU", detailed records for
  // the GPU kinds; request fields only with `requests`.
  void write(TEXT_STREAM& out, bool requests) const;
};

#endif  // KELDRUN_INITDATA_COPROCS_H_
