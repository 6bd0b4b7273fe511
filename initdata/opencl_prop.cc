#include "initdata/opencl_prop.h"

#include <cstdio>

#include "initdata/record_io.h"
#include "util/xml_reader.h"

namespace {

// In the client's order (see record_io.h for the members of `f`).
template <typename RECORD, typename FIELDS>
void device_fields(RECORD& p, FIELDS& f) {
  f.encoded("name", p.name);
  f.encoded("vendor", p.vendor);
  f.uint64("vendor_id", p.vendor_id);
  f.integer("available", p.available);
  f.uint64("half_fp_config", p.half_fp_config);
  f.uint64("single_fp_config", p.single_fp_config);
  f.uint64("double_fp_config", p.double_fp_config);
  f.integer("endian_little", p.endian_little);
  f.uint64("execution_capabilities", p.execution_capabilities);
  f.encoded("extensions", p.extensions);
  f.uint64("global_mem_size", p.global_mem_size);
  f.uint64("local_mem_size", p.local_mem_size);
  f.integer("max_clock_frequency", p.max_clock_frequency);
  f.integer("max_compute_units", p.max_compute_units);
  f.integer("nv_compute_capability_major", p.nv_compute_capability_major);
  f.integer("nv_compute_capability_minor", p.nv_compute_capability_minor);
  f.integer("amd_simd_per_compute_unit", p.amd_simd_per_compute_unit);
  f.integer("amd_simd_width", p.amd_simd_width);
  f.integer("amd_simd_instruction_width", p.amd_simd_instruction_width);
  f.encoded("opencl_platform_version", p.opencl_platform_version);
  f.encoded("opencl_device_version", p.opencl_device_version);
  f.encoded("opencl_driver_version", p.opencl_driver_version);
  f.integer("device_num", p.device_num);
  f.real("peak_flops", p.peak_flops);
  f.real("opencl_available_ram", p.opencl_available_ram);
  f.integer("opencl_device_index", p.opencl_device_index);
  f.flag("warn_bad_cuda", p.warn_bad_cuda);
}

}  // namespace

// Assigning a fresh object reapplies the default member initializers, so a field added to the
// struct with an initializer is reset without a change here.
void OPENCL_DEVICE_PROP::clear() { *this = OPENCL_DEVICE_PROP(); }

int OPENCL_DEVICE_PROP::parse(XML_READER& reader, const char* element) {
  char end_tag[64];
  snprintf(end_tag, sizeof(end_tag), "/%s", element);
  return parse_children(reader, end_tag, "OPENCL_DEVICE_PROP::parse", [&] {
    FIELD_READER f(reader);
    device_fields(*this, f);
    return f.taken;
  });
}

void OPENCL_DEVICE_PROP::write(TEXT_STREAM& out, const char* element,
                               const char* indent) const {
  char in[64];
  snprintf(in, sizeof(in), "%s    ", indent);
  out.print("%s<%s>\n", indent, element);
  FIELD_WRITER f(out, in);
  device_fields(*this, f);
  out.print("%s</%s>\n", indent, element);
}

// Fields are reset one by one here, so a new field must be added by hand. A zero first byte is
// enough to empty the text; the bytes after it keep their old content.
void OPENCL_CPU_PROP::clear() {
  platform_vendor[0] = '\0';
  opencl_prop.clear();
}

int OPENCL_CPU_PROP::parse(XML_READER& reader) {
  return parse_children(
      reader, "/opencl_cpu_prop", "OPENCL_CPU_PROP::parse", [&] {
        if (reader.read_text("platform_vendor", platform_vendor,
                             sizeof(platform_vendor))) {
          return true;
        }
        if (!reader.token_is("opencl_cpu_info")) return false;
        // The nested parse reads through "/opencl_cpu_info", so the outer loop goes on with the
        // next sibling. The lambda must then return true: with false, parse_children would try to
        // skip an element that has already been consumed.
        opencl_prop.parse(reader, "opencl_cpu_info");
        return true;
      });
}

void OPENCL_CPU_PROP::write(TEXT_STREAM& out) const {
  // The fixed indents place this element one level inside an enclosing one: four spaces here,
  // eight for its children and twelve for the device fields.
  out.print("    <opencl_cpu_prop>\n");
  put_encoded(out, "        ", "platform_vendor", platform_vendor);
  opencl_prop.write(out, "opencl_cpu_info", "        ");
  out.print("    </opencl_cpu_prop>\n");
}
