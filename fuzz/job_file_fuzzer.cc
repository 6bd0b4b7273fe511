// Feeds arbitrary bytes to the job-file parser as if they were vbox_job.xml.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_xml.h"
#include "job/vbox_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  with_xml_reader(data, size, [](XML_READER& reader) {
    VBOX_JOB job;
    job.parse(reader);
  });
  return 0;
}
