// The records of one coprocessor kind inside <coprocs>: the generic entry of
// the coprocessor table, and the detailed records of NVIDIA, AMD and Intel
// GPUs with their OpenCL properties.
#ifndef KELDRUN_INITDATA_COPROC_RECORDS_H_
#define KELDRUN_INITDATA_COPROC_RECORDS_H_

#include <cstdint>

#include "initdata/opencl_prop.h"

struct TEXT_STREAM;
struct XML_READER;

constexpr int kMaxDeviceNums = 64;  // device numbers of one entry

// One entry of the coprocessor table, element <coproc>.
struct COPROC {
  char type[256] = {0};      // "CPU", "NVIDIA", "ATI", "intel_gpu", ...
  int32_t count = 0;         // number of devices
  double req_secs = 0;       // seconds of work requested
  double req_instances = 0;  // devices to keep busy
  double peak_flops = 0;     // floating-point operations per second
  int32_t device_nums[kMaxDeviceNums] = {0};
  int32_t device_num_count = 0;  // entries used in device_nums
  bool non_gpu = false;          // a coprocessor that is not a GPU

  void clear();
  // Reads a <coproc> body through its end tag. 0, or -112 when the input
  // ends first or the entry has no type.
  int parse(XML_READER& reader);
  // Writes the element; req_secs and req_instances only with `requests`.
  void write(TEXT_STREAM& out, bool requests) const;
};

// Where a GPU sits on the PCI bus, element <pci_info>.
struct PCI_INFO {
  int32_t bus_id = 0;
  int32_t device_id = 0;
  int32_t domain_id = 0;

  // Reads a <pci_info> body through its end tag. 0, or -112.
  int parse(XML_READER& reader);
  void write(TEXT_STREAM& out, const char* indent) const;
};

// The fields every detailed GPU record shares.
struct GPU_RECORD {
  int32_t count = 0;               // number of devices
  double peak_flops = 0;           // floating-point operations per second
  bool have_opencl = false;        // opencl_prop holds the device's properties
  double available_ram = 0;        // bytes
  double req_secs = 0;             // seconds of work requested
  double req_instances = 0;        // devices to keep busy
  double estimated_delay = 0;      // seconds until a device is free
  char name[256] = {0};            // device name
  OPENCL_DEVICE_PROP opencl_prop;  // element <coproc_opencl>

  // Reads the current element when it is one of the shared ones above
  // (<coproc_opencl> included); false when it is not or fails to read.
  bool read_shared(XML_READER& reader);
  void write_shared(TEXT_STREAM& out, bool requests) const;
};

// Element <coproc_cuda>.
struct COPROC_NVIDIA : GPU_RECORD {
  bool have_cuda = false;
  int32_t cudaVersion = 0;
  int32_t drvVersion = 0;
  double totalGlobalMem = 0;     // bytes
  double sharedMemPerBlock = 0;  // bytes
  int32_t regsPerBlock = 0;
  int32_t warpSize = 0;
  double memPitch = 0;
  int32_t maxThreadsPerBlock = 0;
  int32_t maxThreadsDim[3] = {0, 0, 0};
  int32_t maxGridSize[3] = {0, 0, 0};
  int32_t clockRate = 0;     // kHz
  double totalConstMem = 0;  // bytes
  int32_t major = 0;         // compute capability
  int32_t minor = 0;
  double textureAlignment = 0;
  int32_t deviceOverlap = 0;
  int32_t multiProcessorCount = 0;
  PCI_INFO pci_info;

  void clear();
  // Reads a <coproc_cuda> body through its end tag. 0, or -112.
  int parse(XML_READER& reader);
  void write(TEXT_STREAM& out, bool requests) const;
};

// Element <coproc_ati>.
struct COPROC_ATI : GPU_RECORD {
  bool have_cal = false;
  char CALVersion[50] = {0};
  bool amdrt_detected = false;
  bool atirt_detected = false;
  int32_t target = 0;
  int32_t localRAM = 0;           // megabytes
  int32_t uncachedRemoteRAM = 0;  // megabytes
  int32_t cachedRemoteRAM = 0;    // megabytes
  int32_t engineClock = 0;        // MHz
  int32_t memoryClock = 0;        // MHz
  int32_t wavefrontSize = 0;
  int32_t numberOfSIMD = 0;
  int32_t doublePrecision = 0;
  int32_t pitch_alignment = 0;
  int32_t surface_alignment = 0;
  int32_t maxResource1DWidth = 0;
  int32_t maxResource2DWidth = 0;
  int32_t maxResource2DHeight = 0;

  void clear();
  // Reads a <coproc_ati> body through its end tag. 0, or -112.
  int parse(XML_READER& reader);
  void write(TEXT_STREAM& out, bool requests) const;
};

// Element <coproc_intel_gpu>.
struct COPROC_INTEL : GPU_RECORD {
  char version[50] = {0};  // driver version

  void clear();
  // Reads a <coproc_intel_gpu> body through its end tag. 0, or -112.
  int parse(XML_READER& reader);
  void write(TEXT_STREAM& out, bool requests) const;
};

#endif  // KELDRUN_INITDATA_COPROC_RECORDS_H_
