/*
 * Reads and writes the coprocessor elements of the init data through one field list per record, so
 * both directions use the same element names. Each list is a template that calls a visitor once
 * per field: with COPROC_READER it tries the current token against the names in turn, with
 * COPROC_WRITER it prints every field. The list order therefore fixes the output order, while
 * input elements may come in any order. The parse methods run a list once per token; nested
 * elements and optional ones are handled beside the lists.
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
  // The name is matched before anything is stored, so `out` is untouched when the current element
  // is another one. The local array starts at zero: a position the list parser does not fill comes
  // out as 0 instead of keeping the record's earlier number.
  char text[256];
  if (!reader.read_text(name, text, sizeof(text))) return false;
  int32_t values[3] = {0, 0, 0};
  parse_int_list(text, values, 3);
  for (int i = 0; i < 3; i++) out[i] = values[i];
  return true;
}

// A field list's readers and writers, with two kinds of their own: a
// triple, and a request (a number written only with the requests).
struct COPROC_READER : FIELD_READER {
  using FIELD_READER::FIELD_READER;
  void triple(const char* name, int32_t* v) {
    // Once one field has taken the element, the remaining calls of the list must not try to read
    // it again.
    if (!taken) taken = read_triple(reader, name, v);
  }
  // Reading has no condition: a request found in the input is stored whether or not it will be
  // written later.
  void request(const char* name, double& v) { real(name, v); }
};
struct COPROC_WRITER : FIELD_WRITER {
  // The default only serves lists without request fields, such as nvidia_fields and ati_fields,
  // where the switch has no effect.
  COPROC_WRITER(TEXT_STREAM& o, bool with_requests = true)
      : FIELD_WRITER(o, kField), requests(with_requests) {}
  bool requests;  // the requests are written

  void triple(const char* name, const int32_t* v) {
    put_int_list(out, indent, name, v, 3);
  }
  void request(const char* name, double v) {
    // Without requests the element is left out altogether, not written as 0.
    if (requests) real(name, v);
  }
};

// The fields of a <coproc> entry up to its device numbers.
template <typename RECORD, typename FIELDS>
void entry_fields(RECORD& e, FIELDS& f) {
  // RECORD is deduced as const when a write method calls this and as non-const from a parse
  // method, so one list serves both.
  f.encoded("type", e.type);
  f.integer("count", e.count);
  f.request("req_secs", e.req_secs);
  f.request("req_instances", e.req_instances);
  f.real("peak_flops", e.peak_flops);
}

// The fields every detailed GPU record shares, <coproc_opencl> aside.
template <typename RECORD, typename FIELDS>
void shared_fields(RECORD& g, FIELDS& f) {
  f.integer("count", g.count);
  f.real("peak_flops", g.peak_flops);
  f.flag("have_opencl", g.have_opencl);
  f.real("available_ram", g.available_ram);
  f.request("req_secs", g.req_secs);
  f.request("req_instances", g.req_instances);
  f.request("estimated_delay", g.estimated_delay);
  f.encoded("name", g.name);
}

// The fields of <coproc_cuda> after the shared ones, in the client's order
// (see record_io.h for the members of `f`).
template <typename RECORD, typename FIELDS>
void nvidia_fields(RECORD& n, FIELDS& f) {
  f.flag("have_cuda", n.have_cuda);
  f.integer("cudaVersion", n.cudaVersion);
  f.integer("drvVersion", n.drvVersion);
  f.real("totalGlobalMem", n.totalGlobalMem);
  f.real("sharedMemPerBlock", n.sharedMemPerBlock);
  f.integer("regsPerBlock", n.regsPerBlock);
  f.integer("warpSize", n.warpSize);
  f.real("memPitch", n.memPitch);
  f.integer("maxThreadsPerBlock", n.maxThreadsPerBlock);
  f.triple("maxThreadsDim", n.maxThreadsDim);
  f.triple("maxGridSize", n.maxGridSize);
  f.integer("clockRate", n.clockRate);
  f.real("totalConstMem", n.totalConstMem);
  f.integer("major", n.major);
  f.integer("minor", n.minor);
  f.real("textureAlignment", n.textureAlignment);
  f.integer("deviceOverlap", n.deviceOverlap);
  f.integer("multiProcessorCount", n.multiProcessorCount);
}

// The same for <coproc_ati>.
template <typename RECORD, typename FIELDS>
void ati_fields(RECORD& a, FIELDS& f) {
  f.flag("have_cal", a.have_cal);
  f.encoded("CALVersion", a.CALVersion);
  f.flag("amdrt_detected", a.amdrt_detected);
  f.flag("atirt_detected", a.atirt_detected);
  f.integer("target", a.target);
  f.integer("localRAM", a.localRAM);
  f.integer("uncachedRemoteRAM", a.uncachedRemoteRAM);
  f.integer("cachedRemoteRAM", a.cachedRemoteRAM);
  f.integer("engineClock", a.engineClock);
  f.integer("memoryClock", a.memoryClock);
  f.integer("wavefrontSize", a.wavefrontSize);
  f.integer("numberOfSIMD", a.numberOfSIMD);
  f.integer("doublePrecision", a.doublePrecision);
  f.integer("pitch_alignment", a.pitch_alignment);
  f.integer("surface_alignment", a.surface_alignment);
  f.integer("maxResource1DWidth", a.maxResource1DWidth);
  f.integer("maxResource2DWidth", a.maxResource2DWidth);
  f.integer("maxResource2DHeight", a.maxResource2DHeight);
}

}  // namespace

// Assigning a fresh object gives each member its default initializer, so a new field with a
// default needs no line here.
void COPROC::clear() { *this = COPROC(); }

// Does not clear the record first: a field missing from the input keeps the value it had. An entry
// without a type fails only at its end tag, so the reader already stands behind the element and
// the caller can go on with the next one.
int COPROC::parse(XML_READER& reader) {
  while (!reader.read_token()) {
    if (!reader.token_is_tag) continue;
    if (reader.token_is("/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
    // Built anew for each token, because `taken` describes the current element only.
    COPROC_READER f(reader);
    entry_fields(*this, f);
    if (f.taken || reader.read_flag("non_gpu", non_gpu)) continue;
    char nums[1024];
    if (reader.read_text("device_nums", nums, sizeof(nums))) {
      device_num_count = parse_int_list(nums, device_nums, kMaxDeviceNums);
      continue;
    }
    // An unknown element is skipped as a whole, so that its children are not mistaken for fields
    // of this entry.
    reader.skip_element(reader.token, false, "COPROC::parse");
  }
  return ERR_XML_PARSE;
}

void COPROC::write(TEXT_STREAM& out, bool requests) const {
  out.print("%s<coproc>\n", kEntry);
  COPROC_WRITER f(out, requests);
  entry_fields(*this, f);
  // An empty device list and a false non_gpu are left out; a freshly cleared record that parses
  // the result gets the same values from its defaults.
  if (device_num_count > 0) {
    put_int_list(out, kField, "device_nums", device_nums, device_num_count);
  }
  if (non_gpu) put_int(out, kField, "non_gpu", 1);
  out.print("%s</coproc>\n", kEntry);
}

int PCI_INFO::parse(XML_READER& reader) {
  return parse_children(reader, "/pci_info", "PCI_INFO::parse", [&] {
    // The chain stops at the first name that matches; false tells parse_children that the element
    // is none of these.
    return reader.read_int("bus_id", bus_id) ||
           reader.read_int("device_id", device_id) ||
           reader.read_int("domain_id", domain_id);
  });
}

void PCI_INFO::write(TEXT_STREAM& out, const char* indent) const {
  out.print("%s<pci_info>\n", indent);
  // Fields go four spaces deeper than the element: with kField as `indent`, 12 spaces for the tag
  // and 16 for its fields.
  out.print("%s    <bus_id>%d</bus_id>\n", indent, bus_id);
  out.print("%s    <device_id>%d</device_id>\n", indent, device_id);
  out.print("%s    <domain_id>%d</domain_id>\n", indent, domain_id);
  out.print("%s</pci_info>\n", indent);
}

bool GPU_RECORD::read_shared(XML_READER& reader) {
  // A nested record, not a single value, so it cannot be part of shared_fields. Reading it does
  // not set have_opencl, which has an element of its own and decides whether the write methods put
  // opencl_prop out.
  if (reader.token_is("coproc_opencl")) {
    opencl_prop.parse(reader, "coproc_opencl");
    return true;
  }
  COPROC_READER f(reader);
  shared_fields(*this, f);
  return f.taken;
}

// Leaves out opencl_prop; each caller writes it last, after the fields of its own kind.
void GPU_RECORD::write_shared(TEXT_STREAM& out, bool requests) const {
  COPROC_WRITER f(out, requests);
  shared_fields(*this, f);
}

// The assignment covers the GPU_RECORD base as well, so the shared fields and opencl_prop are
// reset together with pci_info.
void COPROC_NVIDIA::clear() { *this = COPROC_NVIDIA(); }

int COPROC_NVIDIA::parse(XML_READER& reader) {
  return parse_children(reader, "/coproc_cuda", "COPROC_NVIDIA::parse", [&] {
    // True means the element has been consumed, so nothing further may be tried on it.
    if (read_shared(reader)) return true;
    COPROC_READER f(reader);
    nvidia_fields(*this, f);
    if (f.taken) return true;
    if (!reader.token_is("pci_info")) return false;
    pci_info.parse(reader);
    return true;
  });
}

void COPROC_NVIDIA::write(TEXT_STREAM& out, bool requests) const {
  out.print("%s<coproc_cuda>\n", kEntry);
  write_shared(out, requests);
  COPROC_WRITER f(out);
  nvidia_fields(*this, f);
  // Written without a condition, even when all three ids are 0, unlike the OpenCL properties
  // below.
  pci_info.write(out, kField);
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", kField);
  out.print("%s</coproc_cuda>\n", kEntry);
}

void COPROC_ATI::clear() { *this = COPROC_ATI(); }

int COPROC_ATI::parse(XML_READER& reader) {
  return parse_children(reader, "/coproc_ati", "COPROC_ATI::parse", [&] {
    if (read_shared(reader)) return true;
    COPROC_READER f(reader);
    ati_fields(*this, f);
    return f.taken;
  });
}

void COPROC_ATI::write(TEXT_STREAM& out, bool requests) const {
  out.print("%s<coproc_ati>\n", kEntry);
  write_shared(out, requests);
  COPROC_WRITER f(out);
  ati_fields(*this, f);
  if (have_opencl) opencl_prop.write(out, "coproc_opencl", kField);
  out.print("%s</coproc_ati>\n", kEntry);
}

void COPROC_INTEL::clear() { *this = COPROC_INTEL(); }

int COPROC_INTEL::parse(XML_READER& reader) {
  return parse_children(
      reader, "/coproc_intel_gpu", "COPROC_INTEL::parse", [&] {
        // The shared fields come first, and the short circuit keeps read_text off an element they
        // have already consumed.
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
