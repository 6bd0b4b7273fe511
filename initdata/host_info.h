// The host description that the client hands the application, element
// <host_info>, with the host's coprocessors and OpenCL CPU platforms.
#ifndef KELDRUN_INITDATA_HOST_INFO_H_
#define KELDRUN_INITDATA_HOST_INFO_H_

#include <cstdint>

#include "initdata/coprocs.h"
#include "initdata/opencl_prop.h"

struct TEXT_STREAM;
struct XML_READER;

constexpr int kMaxOpenclCpuPlatforms = 4;

struct HOST_INFO {
  int32_t timezone = 0;         // seconds east of UTC
  char domain_name[256] = {0};  // network identity
  char ip_addr[256] = {0};      // network identity
  char host_cpid[64] = {0};     // cross-project host id
  int32_t p_ncpus = 0;          // logical processors
  char p_vendor[256] = {0};
  char p_model[256] = {0};
  char p_features[1024] = {0};  // CPU feature names, lower case
  double p_fpops = 0;           // floating-point operations per second
  double p_iops = 0;            // integer operations per second
  double p_membw = 0;           // memory bytes per second
  double p_calculated = 0;      // when the benchmarks ran, seconds
  bool p_vm_extensions_disabled = false;  // VT-x/AMD-V unusable
  double m_nbytes = 0;                    // bytes of memory
  double m_cache = 0;                     // bytes of cache
  double m_swap = 0;                      // bytes of swap
  double d_total = 0;                     // bytes of disk
  double d_free = 0;                      // bytes of free disk
  char os_name[256] = {0};
  char os_version[256] = {0};
  char product_name[256] = {0};  // written when set, never read
  char mac_address[256] = {0};   // written when set, never read
  char virtualbox_version[256] = {0};
  COPROCS coprocs;
  OPENCL_CPU_PROP opencl_cpu_prop[kMaxOpenclCpuPlatforms];
  int32_t num_opencl_cpu_platforms = 0;  // entries used in opencl_cpu_prop

  // Empty texts, zero numbers, only the "CPU" coprocessor, no platforms.
  void clear();
  // Reads a <host_info> body through its end tag into the fields. With
  // `benchmarks_only`, only p_fpops, p_iops, p_membw, p_calculated,
  // p_vm_extensions_disabled and host_cpid are taken and every other
  // element is passed over. Negative benchmark values are stored as their
  // absolute value; p_features is lowered. Platforms beyond
  // kMaxOpenclCpuPlatforms are dropped. 0, or -112 when the input ends
  // first.
  int parse(XML_READER& reader, bool benchmarks_only);
  // Writes the whole element; domain_name and ip_addr only with
  // `network_identity`, the coprocessors only with `with_coprocs`.
  void write(TEXT_STREAM& out, bool network_identity, bool with_coprocs) const;

  // The element <cpu_benchmarks> with p_fpops, p_iops, p_membw,
  // p_calculated and m_cache.
  void write_cpu_benchmarks(TEXT_STREAM& out) const;
  // Reads such an element line by line: skips the first line, then takes
  // each value from the line holding its tag when it converts and is
  // finite, up to the line holding </cpu_benchmarks>. 0, or -112 when the
  // input ends first.
  int parse_cpu_benchmarks(TEXT_STREAM& in);
};

#endif  // KELDRUN_INITDATA_HOST_INFO_H_
