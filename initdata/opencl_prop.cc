/*
 * Moves the OpenCL properties of a device between XML and fixed-size fields. Both parse methods
 * hand parse_children a lambda that tries the current tag against one known element after another,
 * and the write methods emit the same elements in the same order. The CPU record wraps a device
 * record and delegates the nested element to it, passing the element name because the same body
 * appears under different names. Parsing resets nothing beforehand, so an element absent from the
 * input leaves the old value in its field; call clear first when a record is reused.
 */
#include "initdata/opencl_prop.h"

#include <cstdio>

#include "initdata/record_io.h"
#include "util/xml_reader.h"

// Assigning a fresh object reapplies the default member initializers, so a field added to the
// struct with an initializer is reset without a change here.
void OPENCL_DEVICE_PROP::clear() { *this = OPENCL_DEVICE_PROP(); }

int OPENCL_DEVICE_PROP::parse(XML_READER& reader, const char* element) {
  char end_tag[64];
  // The reader compares tags without their angle brackets, so "opencl_cpu_info" ends at
  // "/opencl_cpu_info". The buffer holds the slash, up to 62 characters of name and the
  // terminator; keep element names within that, since a cut end tag would not match the real one.
  snprintf(end_tag, sizeof(end_tag), "/%s", element);
  return parse_children(reader, end_tag, "OPENCL_DEVICE_PROP::parse", [&] {
    // The chain stops at the first call that takes the tag, and yields false when none does, which
    // makes parse_children skip the element. A new field needs an entry both here and in write, or
    // it is lost when a record is written and read back.
    return reader.read_text("name", name, sizeof(name)) ||
           reader.read_text("vendor", vendor, sizeof(vendor)) ||
           reader.read_uint64("vendor_id", vendor_id) ||
           reader.read_int("available", available) ||
           reader.read_uint64("half_fp_config", half_fp_config) ||
           reader.read_uint64("single_fp_config", single_fp_config) ||
           reader.read_uint64("double_fp_config", double_fp_config) ||
           reader.read_int("endian_little", endian_little) ||
           reader.read_uint64("execution_capabilities",
                              execution_capabilities) ||
           reader.read_text("extensions", extensions, sizeof(extensions)) ||
           reader.read_uint64("global_mem_size", global_mem_size) ||
           reader.read_uint64("local_mem_size", local_mem_size) ||
           reader.read_int("max_clock_frequency", max_clock_frequency) ||
           reader.read_int("max_compute_units", max_compute_units) ||
           reader.read_int("nv_compute_capability_major",
                           nv_compute_capability_major) ||
           reader.read_int("nv_compute_capability_minor",
                           nv_compute_capability_minor) ||
           reader.read_int("amd_simd_per_compute_unit",
                           amd_simd_per_compute_unit) ||
           reader.read_int("amd_simd_width", amd_simd_width) ||
           reader.read_int("amd_simd_instruction_width",
                           amd_simd_instruction_width) ||
           reader.read_text("opencl_platform_version", opencl_platform_version,
                            sizeof(opencl_platform_version)) ||
           reader.read_text("opencl_device_version", opencl_device_version,
                            sizeof(opencl_device_version)) ||
           reader.read_text("opencl_driver_version", opencl_driver_version,
                            sizeof(opencl_driver_version)) ||
           reader.read_int("device_num", device_num) ||
           reader.read_double("peak_flops", peak_flops) ||
           reader.read_double("opencl_available_ram", opencl_available_ram) ||
           reader.read_int("opencl_device_index", opencl_device_index) ||
           reader.read_flag("warn_bad_cuda", warn_bad_cuda);
  });
}

void OPENCL_DEVICE_PROP::write(TEXT_STREAM& out, const char* element,
                               const char* indent) const {
  // Children sit four spaces deeper than their element: the eight spaces passed by
  // OPENCL_CPU_PROP::write become twelve here. The buffer has room for an indent of up to 59
  // characters.
  char in[64];
  snprintf(in, sizeof(in), "%s    ", indent);
  out.print("%s<%s>\n", indent, element);
  // Texts are encoded because a '<' or '&' inside one would otherwise be read back as markup.
  put_encoded(out, in, "name", name);
  put_encoded(out, in, "vendor", vendor);
  put_uint64(out, in, "vendor_id", vendor_id);
  put_int(out, in, "available", available);
  put_uint64(out, in, "half_fp_config", half_fp_config);
  put_uint64(out, in, "single_fp_config", single_fp_config);
  put_uint64(out, in, "double_fp_config", double_fp_config);
  put_int(out, in, "endian_little", endian_little);
  put_uint64(out, in, "execution_capabilities", execution_capabilities);
  put_encoded(out, in, "extensions", extensions);
  put_uint64(out, in, "global_mem_size", global_mem_size);
  put_uint64(out, in, "local_mem_size", local_mem_size);
  put_int(out, in, "max_clock_frequency", max_clock_frequency);
  put_int(out, in, "max_compute_units", max_compute_units);
  put_int(out, in, "nv_compute_capability_major", nv_compute_capability_major);
  put_int(out, in, "nv_compute_capability_minor", nv_compute_capability_minor);
  put_int(out, in, "amd_simd_per_compute_unit", amd_simd_per_compute_unit);
  put_int(out, in, "amd_simd_width", amd_simd_width);
  put_int(out, in, "amd_simd_instruction_width", amd_simd_instruction_width);
  put_encoded(out, in, "opencl_platform_version", opencl_platform_version);
  put_encoded(out, in, "opencl_device_version", opencl_device_version);
  put_encoded(out, in, "opencl_driver_version", opencl_driver_version);
  put_int(out, in, "device_num", device_num);
  put_double(out, in, "peak_flops", peak_flops);
  put_double(out, in, "opencl_available_ram", opencl_available_ram);
  put_int(out, in, "opencl_device_index", opencl_device_index);
  // The bool converts to 1 or 0 and is written in both cases, unlike the flags of PROXY_INFO,
  // which leave no element when false.
  put_int(out, in, "warn_bad_cuda", warn_bad_cuda);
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
