// OpenCL properties of one device, as the client detected them; they appear
// inside a GPU record (<coproc_opencl>) and inside an OpenCL CPU platform
// (<opencl_cpu_info>).
#ifndef KELDRUN_INITDATA_OPENCL_PROP_H_
#define KELDRUN_INITDATA_OPENCL_PROP_H_

#include <cstdint>

struct TEXT_STREAM;
struct XML_READER;

struct OPENCL_DEVICE_PROP {
  char name[256] = {0};         // device name
  char vendor[256] = {0};       // device vendor
  uint64_t vendor_id = 0;       // vendor's OpenCL id
  int32_t available = 0;        // non-zero when usable
  uint64_t half_fp_config = 0;  // floating-point capability bits
  uint64_t single_fp_config = 0;
  uint64_t double_fp_config = 0;
  int32_t endian_little = 0;            // non-zero on little-endian devices
  uint64_t execution_capabilities = 0;  // capability bits
  char extensions[1024] = {0};          // space-separated extension names
  uint64_t global_mem_size = 0;         // bytes
  uint64_t local_mem_size = 0;          // bytes
  int32_t max_clock_frequency = 0;      // MHz
  int32_t max_compute_units = 0;
  int32_t nv_compute_capability_major = 0;
  int32_t nv_compute_capability_minor = 0;
  int32_t amd_simd_per_compute_unit = 0;
  int32_t amd_simd_width = 0;
  int32_t amd_simd_instruction_width = 0;
  char opencl_platform_version[64] = {0};
  char opencl_device_version[64] = {0};
  char opencl_driver_version[32] = {0};
  int32_t device_num = 0;           // the client's number of the device
  double peak_flops = 0;            // floating-point operations per second
  double opencl_available_ram = 0;  // bytes
  int32_t opencl_device_index = 0;  // index among the platform's devices
  bool warn_bad_cuda = false;       // the CUDA driver is known to be bad

  void clear();
  // Reads the element's children, the reader just after the start tag of
  // `element`, through its end tag. 0, or -112 when the input ends first.
  int parse(XML_READER& reader, const char* element);
  // Writes the whole element `element`, every field, `indent` first.
  void write(TEXT_STREAM& out, const char* element, const char* indent) const;
};

// One OpenCL platform that offers the CPU as a device.
struct OPENCL_CPU_PROP {
  char platform_vendor[256] = {0};
  OPENCL_DEVICE_PROP opencl_prop;  // element <opencl_cpu_info>

  void clear();
  // Reads an <opencl_cpu_prop> body through its end tag. 0, or -112 when
  // the input ends first.
  int parse(XML_READER& reader);
  void write(TEXT_STREAM& out) const;
};

#endif  // KELDRUN_INITDATA_OPENCL_PROP_H_
