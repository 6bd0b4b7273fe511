/*
 * Reads, resets and prints the description of a host, either as a full host_info element or as a
 * small cpu_benchmarks element. The full reader takes tokens from an XML reader and offers each
 * tag to groups of field readers until one accepts it; nested coprocessor and OpenCL records parse
 * themselves. The small element is read line by line instead, without the XML reader. Neither
 * reader resets the record first, so a field whose element is missing keeps its earlier value, and
 * a caller that wants a fresh record calls clear() beforehand.
 */
#include "initdata/host_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "initdata/record_io.h"
#include "util/error_numbers.h"
#include "util/text.h"
#include "util/xml_reader.h"

namespace {

constexpr char kField[] = "    ";

// A benchmark result; the client may hand over a negative one.
bool read_benchmark(XML_READER& reader, const char* name, double& out) {
  // False means that the current tag is another element, so the caller's chain goes on to the next
  // name.
  if (!reader.read_double(name, out)) return false;
  // The sign is dropped, so -2.5e9 is stored as 2.5e9.
  out = fabs(out);
  return true;
}

// Offers the current tag to each reader in turn; the || chain stops at the first that accepts it,
// and true means the element is used up. HOST_INFO::parse calls this in both modes, so a field
// added here is also taken when only benchmarks are wanted.
bool read_benchmarks(XML_READER& reader, HOST_INFO& h) {
  return reader.read_text("host_cpid", h.host_cpid, sizeof(h.host_cpid)) ||
         read_benchmark(reader, "p_fpops", h.p_fpops) ||
         read_benchmark(reader, "p_iops", h.p_iops) ||
         read_benchmark(reader, "p_membw", h.p_membw) ||
         reader.read_double("p_calculated", h.p_calculated) ||
         reader.read_flag("p_vm_extensions_disabled",
                          h.p_vm_extensions_disabled);
}

bool read_description(XML_READER& reader, HOST_INFO& h) {
  if (reader.read_text("p_features", h.p_features, sizeof(h.p_features))) {
    // Lowered in place once the text has been stored, which is why this element stands outside the
    // chain below: "SSE2 AVX" becomes "sse2 avx".
    lower_case(h.p_features);
    return true;
  }
  return reader.read_int("timezone", h.timezone) ||
         reader.read_text("domain_name", h.domain_name,
                          sizeof(h.domain_name)) ||
         reader.read_text("ip_addr", h.ip_addr, sizeof(h.ip_addr)) ||
         reader.read_int("p_ncpus", h.p_ncpus) ||
         reader.read_text("p_vendor", h.p_vendor, sizeof(h.p_vendor)) ||
         reader.read_text("p_model", h.p_model, sizeof(h.p_model)) ||
         reader.read_double("m_nbytes", h.m_nbytes) ||
         reader.read_double("m_cache", h.m_cache) ||
         reader.read_double("m_swap", h.m_swap) ||
         reader.read_double("d_total", h.d_total) ||
         reader.read_double("d_free", h.d_free) ||
         reader.read_text("os_name", h.os_name, sizeof(h.os_name)) ||
         reader.read_text("os_version", h.os_version, sizeof(h.os_version)) ||
         reader.read_text("virtualbox_version", h.virtualbox_version,
                          sizeof(h.virtualbox_version));
}

// The number after `tag` on `line`, when the line holds the tag and the
// number converts and is finite.
void take_line_value(const char* line, const char* tag, double& out) {
  const char* p = strstr(line, tag);
  if (!p) return;
  p += strlen(tag);
  char* end = nullptr;
  // Conversion stops at the first character that is not part of a number, so
  // "<p_fpops>2.5e9</p_fpops>" gives 2.5e9 with end at the closing tag.
  double value = strtod(p, &end);
  // When nothing converts, end equals p and the old value stays. The finite test is needed because
  // strtod also accepts words such as "inf" and "nan".
  if (end != p && is_finite(value)) out = value;
}

}  // namespace

void HOST_INFO::clear() {
  timezone = 0;
  // Only the first byte of each text is reset; that makes it an empty string, while later bytes
  // keep their old content.
  domain_name[0] = ip_addr[0] = host_cpid[0] = '\0';
  p_ncpus = 0;
  p_vendor[0] = p_model[0] = p_features[0] = '\0';
  p_fpops = p_iops = p_membw = p_calculated = 0;
  p_vm_extensions_disabled = false;
  m_nbytes = m_cache = m_swap = d_total = d_free = 0;
  os_name[0] = os_version[0] = product_name[0] = mac_address[0] = '\0';
  virtualbox_version[0] = '\0';
  coprocs.clear();
  for (OPENCL_CPU_PROP& platform : opencl_cpu_prop) platform.clear();
  num_opencl_cpu_platforms = 0;
}

// Each tag is tried as a benchmark field first, so that with benchmarks_only the rest can be
// skipped before any descriptive field is touched.
int HOST_INFO::parse(XML_READER& reader, bool benchmarks_only) {
  while (!reader.read_token()) {
    if (!reader.token_is_tag) continue;
    if (reader.token_is("/host_info")) return 0;
    if (read_benchmarks(reader, *this)) continue;
    if (benchmarks_only) {
      reader.skip_element(reader.token, false, "HOST_INFO::parse");
      continue;
    }
    if (read_description(reader, *this)) continue;
    if (reader.token_is("coprocs")) {
      coprocs.parse(reader);
    } else if (reader.token_is("opencl_cpu_prop")) {
      OPENCL_CPU_PROP surplus;
      // A platform beyond the array is still parsed, into a scratch record, so that its inner
      // elements are consumed and not taken for elements of the host. With four stored, the fifth
      // goes to surplus and the count stays 4.
      bool room = num_opencl_cpu_platforms < kMaxOpenclCpuPlatforms;
      OPENCL_CPU_PROP& platform =
          room ? opencl_cpu_prop[num_opencl_cpu_platforms] : surplus;
      // The slot may hold leftovers: after a failed parse the count does not advance, and the next
      // platform reuses the same entry.
      platform.clear();
      if (platform.parse(reader) == 0 && room) num_opencl_cpu_platforms++;
    } else {
      reader.skip_element(reader.token, false, "HOST_INFO::parse");
    }
  }
  return ERR_XML_PARSE;
}

void HOST_INFO::write(TEXT_STREAM& out, bool network_identity,
                      bool with_coprocs) const {
  out.print("<host_info>\n");
  put_int(out, kField, "timezone", timezone);
  if (network_identity) {
    put_text(out, kField, "domain_name", domain_name);
    put_text(out, kField, "ip_addr", ip_addr);
  }
  put_text(out, kField, "host_cpid", host_cpid);
  put_int(out, kField, "p_ncpus", p_ncpus);
  put_encoded(out, kField, "p_vendor", p_vendor);
  put_encoded(out, kField, "p_model", p_model);
  put_encoded(out, kField, "p_features", p_features);
  put_double(out, kField, "p_fpops", p_fpops);
  put_double(out, kField, "p_iops", p_iops);
  put_double(out, kField, "p_membw", p_membw);
  put_double(out, kField, "p_calculated", p_calculated);
  put_int(out, kField, "p_vm_extensions_disabled", p_vm_extensions_disabled);
  put_double(out, kField, "m_nbytes", m_nbytes);
  put_double(out, kField, "m_cache", m_cache);
  put_double(out, kField, "m_swap", m_swap);
  put_double(out, kField, "d_total", d_total);
  put_double(out, kField, "d_free", d_free);
  put_encoded(out, kField, "os_name", os_name);
  put_encoded(out, kField, "os_version", os_version);
  // Optional texts get an element only when they are not empty.
  if (product_name[0]) put_encoded(out, kField, "product_name", product_name);
  if (mac_address[0]) put_text(out, kField, "mac_address", mac_address);
  if (virtualbox_version[0]) {
    put_encoded(out, kField, "virtualbox_version", virtualbox_version);
  }
  if (with_coprocs) coprocs.write(out, false);
  // The second bound protects the array, because the count is a plain public field that can be set
  // to more than the array holds.
  for (int i = 0; i < num_opencl_cpu_platforms && i < kMaxOpenclCpuPlatforms;
       i++) {
    opencl_cpu_prop[i].write(out);
  }
  out.print("</host_info>\n");
}

// m_cache travels with the benchmark figures, and parse_cpu_benchmarks looks for the same five
// tags.
void HOST_INFO::write_cpu_benchmarks(TEXT_STREAM& out) const {
  out.print("<cpu_benchmarks>\n");
  put_double(out, kField, "p_fpops", p_fpops);
  put_double(out, kField, "p_iops", p_iops);
  put_double(out, kField, "p_membw", p_membw);
  put_double(out, kField, "p_calculated", p_calculated);
  put_double(out, kField, "m_cache", m_cache);
  out.print("</cpu_benchmarks>\n");
}

int HOST_INFO::parse_cpu_benchmarks(TEXT_STREAM& in) {
  char line[256];
  // The first line is taken to be the start tag and is dropped without a look at its content.
  if (!in.read_line(line, sizeof(line))) return ERR_XML_PARSE;
  while (in.read_line(line, sizeof(line))) {
    // Tested before the values, so a value on the same line as the end tag is not taken. Values
    // are stored as they are found, so those read before an early end of input remain in the
    // record.
    if (strstr(line, "</cpu_benchmarks>")) return 0;
    take_line_value(line, "<p_fpops>", p_fpops);
    take_line_value(line, "<p_iops>", p_iops);
    take_line_value(line, "<p_membw>", p_membw);
    take_line_value(line, "<p_calculated>", p_calculated);
    take_line_value(line, "<m_cache>", m_cache);
  }
  return ERR_XML_PARSE;
}
