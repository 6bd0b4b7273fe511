/*
 * Turns coprocessor elements into structs and back, with a parse and a write for each kind. A
 * parse begins once the start tag has been read and runs through the matching end tag, offering
 * the current element to a chain of named readers until one accepts it. The GPU records try
 * read_shared first and then their own fields, and their write methods likewise begin with
 * write_shared. No parse resets its struct, so fields absent from the input keep earlier values
 * and the caller must start from a cleared one.
 */
#include "initdata/coproc_records.h"

#include "initdata/record_io.h"
#include "util/error_numbers.h"
#include "util/xml_reader.h"

namespace {

constexpr char kEntry[] = "        ";      // a record inside <coprocs>
constexpr char kField[] = "            ";  // a field of such a record

// Up to three numbers separated by spaces, as in "1024 1024 64".
bool read_triple(XML_READER& reader, const char* name, int32_t* out) {
  char text[256];
  // Any other element leaves out untouched, so this can sit in an || chain like the reader's own
  // methods.
  if (!reader.read_text(name, text, sizeof(text))) return false;
  // The zeros fill in for a short list: "1024 1024" gives 1024, 1024, 0. The number of values
  // found is ignored, so a short list still counts as read.
  int32_t values[3] = {0, 0, 0};
  parse_int_list(text, values, 3);
  for (int i = 0; i < 3; i++) out[i] = values[i];
  return true;
}

void put_triple(TEXT_STREAM& out, const char* name, const int32_t* values) {
  put_int_list(out, kField, name, values, 3);
}

}  // namespace

// Assigning a fresh object brings back the initializers in the struct, so a field added there is
// reset without a change here.
void COPROC::clear() { *this = COPROC(); }

int COPROC::parse(XML_READER& reader) {
  while (!reader.read_token()) {
    if (!reader.token_is_tag) continue;
    // The type is checked at the end tag because it may come after other fields; coproc_kind sorts
    // entries by it, so an entry without one is refused.
    if (reader.token_is("/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
    // || stops at the first reader that accepts the element. One that does not match, or matches
    // but cannot be read, falls through to skip_element below.
    if (reader.read_text("type", type, sizeof(type)) ||
        reader.read_int("count", count) ||
        reader.read_double("req_secs", req_secs) ||
        reader.read_double("req_instances", req_instances) ||
        reader.read_double("peak_flops", peak_flops) ||
        reader.read_flag("non_gpu", non_gpu)) {
      continue;
    }
    char nums[1024];
    if (reader.read_text("device_nums", nums, sizeof(nums))) {
      // The limit of 64 keeps the list inside device_nums, and the count stored says how many
      // slots write may use: "0 2 3" gives 3.
      device_num_count = parse_int_list(nums, device_nums, kMaxDeviceNums);
      continue;
    }
    // Skipping the element whole keeps a count nested in an unknown element from being taken for
    // this entry's own.
    reader.skip_element(reader.token, false, "COPROC::parse");
  }
  return ERR_XML_PARSE;
}

void COPROC::write(TEXT_STREAM& out, bool requests) const {
  out.print("%s<coproc>\n", kEntry);
  put_encoded(out, kField, "type", type);
  put_int(out, kField, "count", count);
  if (requests) {
    put_double(out, kField, "req_secs", req_secs);
    put_double(out, kField, "req_instances", req_instances);
  }
  put_double(out, kField, "peak_flops", peak_flops);
  // Without device numbers the element is left out, and a cleared entry that reads the result ends
  // with a count of 0 again.
  if (device_num_count > 0) {
    put_int_list(out, kField, "device_nums", device_nums, device_num_count);
  }
  if (non_gpu) put_int(out, kField, "non_gpu", 1);
  out.print("%s</coproc>\n", kEntry);
}

// parse_children drives the loop to the end tag; the lambda returns true once it has taken the
// current element. The same contract holds for the GPU records below.
int PCI_INFO::parse(XML_READER& reader) {
  return parse_children(reader, "/pci_info", "PCI_INFO::parse", [&] {
    return reader.read_int("bus_id", bus_id) ||
           reader.read_int("device_id", device_id) ||
           reader.read_int("domain_id", domain_id);
  });
}

// The record nests inside another, so the caller gives its depth: with the 12 spaces of kField the
// tags sit at 12 and the fields at 16.
void PCI_INFO::write(TEXT_STREAM& out, const char* indent) const {
  out.print("%s<pci_info>\n", indent);
  out.print("%s    <bus_id>%d</bus_id>\n", indent, bus_id);
  out.print("%s    <device_id>%d</device_id>\n", indent, device_id);
  out.print("%s    <domain_id>%d</domain_id>\n", indent, domain_id);
  out.print("%s</pci_info>\n", indent);
}

bool GPU_RECORD::read_shared(XML_READER& reader) {
  if (reader.token_is("coproc_opencl")) {
    // The result is dropped and true returned either way: the reader has moved past the start tag,
    // so the readers below would be looking at another token. have_opencl comes from its own
    // element, not from this one.
    opencl_prop.parse(reader, "coproc_opencl");
    return true;
  }
  return reader.read_int("count", count) ||
         reader.read_double("peak_flops", peak_flops) ||
         reader.read_flag("have_opencl", have_opencl) ||
         reader.read_double("available_ram", available_ram) ||
         reader.read_double("req_secs", req_secs) ||
         reader.read_double("req_instances", req_instances) ||
         reader.read_double("estimated_delay", estimated_delay) ||
         reader.read_text("name", name, sizeof(name));
}

// Writes no enclosing tag: the caller must have opened its element. The OpenCL block is left to
// the caller too, which puts it last.
void GPU_RECORD::write_shared(TEXT_STREAM& out, bool requests) const {
  put_int(out, kField, "count", count);
  put_double(out, kField, "peak_flops", peak_flops);
  put_int(out, kField, "have_opencl", have_opencl);
  put_double(out, kField, "available_ram", available_ram);
  if (requests) {
    put_double(out, kField, "req_secs", req_secs);
    put_double(out, kField, "req_instances", req_instances);
    put_double(out, kField, "estimated_delay", estimated_delay);
  }
  put_encoded(out, kField, "name", name);
}

void COPROC_NVIDIA::clear() { *this = COPROC_NVIDIA(); }

int COPROC_NVIDIA::parse(XML_READER& reader) {
  return parse_children(reader, "/coproc_cuda", "COPROC_NVIDIA::parse", [&] {
    if (read_shared(reader) || reader.read_flag("have_cuda", have_cuda) ||
        reader.read_int("cudaVersion", cudaVersion) ||
        reader.read_int("drvVersion", drvVersion) ||
        reader.read_double("totalGlobalMem", totalGlobalMem) ||
        reader.read_double("sharedMemPerBlock", sharedMemPerBlock) ||
        reader.read_int("regsPerBlock", regsPerBlock) ||
        reader.read_int("warpSize", warpSize) ||
        reader.read_double("memPitch", memPitch) ||
        reader.read_int("maxThreadsPerBlock", maxThreadsPerBlock) ||
        read_triple(reader, "maxThreadsDim", maxThreadsDim) ||
        read_triple(reader, "maxGridSize", maxGridSize) ||
        reader.read_int("clockRate", clockRate) ||
        reader.read_double("totalConstMem", totalConstMem) ||
        reader.read_int("major", major) || reader.read_int("minor", minor) ||
        reader.read_double("textureAlignment", textureAlignment) ||
        reader.read_int("deviceOverlap", deviceOverlap) ||
        reader.read_int("multiProcessorCount", multiProcessorCount)) {
      return true;
    }
    // Tested apart from the chain because it is a nested record and not a single value; returning
    // false hands the element back to parse_children as unknown.
    if (!reader.token_is("pci_info")) return false;
    // A failed pci_info does not fail the device: its result is dropped and the element counts as
    // taken.
    pci_info.parse(reader);
    return true;
  });
}

void COPROC_NVIDIA::write(TEXT_STREAM& out, bool requests) const {
  out.print("%s<coproc_cuda>\n", kEntry);
  write_shared(out, requests);
  put_int(out, kField, "have_cuda", have_cuda);
  put_int(out, kField, "cudaVersion", cudaVersion);
  put_int(out, kField, "drvVersion", drvVersion);
  put_double(out, kField, "totalGlobalMem", totalGlobalMem);
  put_double(out, kField, "sharedMemPerBlock", sharedMemPerBlock);
  put_int(out, kField, "regsPerBlock", regsPerBlock);
  put_int(out, kField, "warpSize", warpSize);
  put_double(out, kField, "memPitch", memPitch);
  put_int(out, kField, "maxThreadsPerBlock", maxThreadsPerBlock);
  put_triple(out, "maxThreadsDim", maxThreadsDim);
  put_triple(out, "maxGridSize", maxGridSize);
  put_int(out, kField, "clockRate", clockRate);
  put_double(out, kField, "totalConstMem", totalConstMem);
  put_int(out, kField, "major", major);
  put_int(out, kField, "minor", minor);
  put_double(out, kField, "textureAlignment", textureAlignment);
  put_int(out, kField, "deviceOverlap", deviceOverlap);
  put_int(out, kField, "multiProcessorCount", multiProcessorCount);
  pci_info.write(out, kField);
  // The properties follow the flag and not the presence of a block on input: a block read without
  // have_opencl is not written back.
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", kField);
  out.print("%s</coproc_cuda>\n", kEntry);
}

void COPROC_ATI::clear() { *this = COPROC_ATI(); }

int COPROC_ATI::parse(XML_READER& reader) {
  return parse_children(reader, "/coproc_ati", "COPROC_ATI::parse", [&] {
    return read_shared(reader) || reader.read_flag("have_cal", have_cal) ||
           reader.read_text("CALVersion", CALVersion, sizeof(CALVersion)) ||
           reader.read_flag("amdrt_detected", amdrt_detected) ||
           reader.read_flag("atirt_detected", atirt_detected) ||
           reader.read_int("target", target) ||
           reader.read_int("localRAM", localRAM) ||
           reader.read_int("uncachedRemoteRAM", uncachedRemoteRAM) ||
           reader.read_int("cachedRemoteRAM", cachedRemoteRAM) ||
           reader.read_int("engineClock", engineClock) ||
           reader.read_int("memoryClock", memoryClock) ||
           reader.read_int("wavefrontSize", wavefrontSize) ||
           reader.read_int("numberOfSIMD", numberOfSIMD) ||
           reader.read_int("doublePrecision", doublePrecision) ||
           reader.read_int("pitch_alignment", pitch_alignment) ||
           reader.read_int("surface_alignment", surface_alignment) ||
           reader.read_int("maxResource1DWidth", maxResource1DWidth) ||
           reader.read_int("maxResource2DWidth", maxResource2DWidth) ||
           reader.read_int("maxResource2DHeight", maxResource2DHeight);
  });
}

void COPROC_ATI::write(TEXT_STREAM& out, bool requests) const {
  out.print("%s<coproc_ati>\n", kEntry);
  write_shared(out, requests);
  put_int(out, kField, "have_cal", have_cal);
  put_encoded(out, kField, "CALVersion", CALVersion);
  put_int(out, kField, "amdrt_detected", amdrt_detected);
  put_int(out, kField, "atirt_detected", atirt_detected);
  put_int(out, kField, "target", target);
  put_int(out, kField, "localRAM", localRAM);
  put_int(out, kField, "uncachedRemoteRAM", uncachedRemoteRAM);
  put_int(out, kField, "cachedRemoteRAM", cachedRemoteRAM);
  put_int(out, kField, "engineClock", engineClock);
  put_int(out, kField, "memoryClock", memoryClock);
  put_int(out, kField, "wavefrontSize", wavefrontSize);
  put_int(out, kField, "numberOfSIMD", numberOfSIMD);
  put_int(out, kField, "doublePrecision", doublePrecision);
  put_int(out, kField, "pitch_alignment", pitch_alignment);
  put_int(out, kField, "surface_alignment", surface_alignment);
  put_int(out, kField, "maxResource1DWidth", maxResource1DWidth);
  put_int(out, kField, "maxResource2DWidth", maxResource2DWidth);
  put_int(out, kField, "maxResource2DHeight", maxResource2DHeight);
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", kField);
  out.print("%s</coproc_ati>\n", kEntry);
}

void COPROC_INTEL::clear() { *this = COPROC_INTEL(); }

// The version is the one field beyond the shared set; name, count and memory come through
// read_shared.
int COPROC_INTEL::parse(XML_READER& reader) {
  return parse_children(
      reader, "/coproc_intel_gpu", "COPROC_INTEL::parse", [&] {
        return read_shared(reader) ||
               reader.read_text("version", version, sizeof(version));
      });
}

void COPROC_INTEL::write(TEXT_STREAM& out, bool requests) const {
  out.print("%s<coproc_intel_gpu>\n", kEntry);
  write_shared(out, requests);
  put_encoded(out, kField, "version", version);
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", kField);
  out.print("%s</coproc_intel_gpu>\n", kEntry);
}
