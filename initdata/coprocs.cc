/*
 * Reads and writes the coprocessor table. A detailed GPU element is parsed into its vendor's
 * record and then summarized as a table entry that carries the type name; plain entries go
 * straight into the table. When writing, the table decides the order, and the type of each entry
 * decides whether the vendor's record or the entry itself goes out, so a record without an entry
 * is not written.
 */
#include "initdata/coprocs.h"

#include <cstdio>
#include <cstring>

#include "util/error_numbers.h"
#include "util/strings.h"
#include "util/text.h"
#include "util/xml_reader.h"

namespace {

// Adds an entry of `kind` for a detailed record; false when the table is
// full.
bool add_detailed(COPROCS& c, int kind, const GPU_RECORD& gpu) {
  if (c.n_entries >= kMaxCoprocs) return false;
  COPROC& entry = c.entries[c.n_entries++];
  entry.clear();
  copy_bounded(entry.type, coproc_type_name(kind), sizeof(entry.type));
  entry.count = gpu.count;
  entry.peak_flops = gpu.peak_flops;
  entry.req_secs = gpu.req_secs;
  entry.req_instances = gpu.req_instances;
  return true;
}

// Reads one detailed record and adds it, or clears it again.
template <typename RECORD>
void read_detailed(COPROCS& c, XML_READER& reader, int kind, RECORD& record) {
  // A record that parses but finds the table full is cleared too, since write reaches it only
  // through its entry.
  if (record.parse(reader) != 0 || !add_detailed(c, kind, record)) {
    record.clear();
  }
}

}  // namespace

int coproc_kind(const char* type) {
  if (!strcmp(type, "CUDA") || !strcmp(type, "NVIDIA")) return kCoprocNvidia;
  if (!strcmp(type, "ATI")) return kCoprocAmd;
  if (!strcmp(type, "intel_gpu")) return kCoprocIntel;
  if (!strcmp(type, "miner_asic")) return kCoprocMinerAsic;
  return kCoprocGeneric;
}

COPROCS::COPROCS() { clear(); }

void COPROCS::clear() {
  for (COPROC& entry : entries) entry.clear();
  // The loop above emptied this name, so it has to be set again afterwards.
  copy_bounded(entries[0].type, coproc_type_name(kCoprocCpu),
               sizeof(entries[0].type));
  n_entries = 1;
  nvidia.clear();
  ati.clear();
  intel_gpu.clear();
}

int COPROCS::parse(XML_READER& reader) {
  clear();
  while (!reader.read_token()) {
    if (!reader.token_is_tag) continue;
    if (reader.token_is("/coprocs")) return 0;
    if (reader.token_is("coproc_cuda")) {
      read_detailed(*this, reader, kCoprocNvidia, nvidia);
    } else if (reader.token_is("coproc_ati")) {
      read_detailed(*this, reader, kCoprocAmd, ati);
    } else if (reader.token_is("coproc_intel_gpu")) {
      read_detailed(*this, reader, kCoprocIntel, intel_gpu);
    } else if (reader.token_is("coproc")) {
      COPROC entry;
      int result = entry.parse(reader);
      if (result) {
        fprintf(stderr, "failed to parse <coproc>: %d\n", result);
      } else if (n_entries < kMaxCoprocs) {
        entries[n_entries++] = entry;
      }
    } else {
      reader.skip_element(reader.token, false, "COPROCS::parse");
    }
  }
  return ERR_XML_PARSE;
}

void COPROCS::write(TEXT_STREAM& out, bool requests) const {
  out.print("    <coprocs>\n");
  // Starts at 1: the CPU entry is not written, and clear puts it back when the element is parsed.
  for (int i = 1; i < n_entries && i < kMaxCoprocs; i++) {
    switch (coproc_kind(entries[i].type)) {
      case kCoprocNvidia:
        nvidia.write(out, requests);
        break;
      case kCoprocAmd:
        ati.write(out, requests);
        break;
      case kCoprocIntel:
        intel_gpu.write(out, requests);
        break;
      default:
        // miner_asic has a kind but no detailed record, so it lands here with the generic entries.
        entries[i].write(out, requests);
    }
  }
  out.print("    </coprocs>\n");
}
