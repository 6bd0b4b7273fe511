// Feeds arbitrary bytes to the job-file parser as if they were vbox_job.xml.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "job/vbox_job.h"
#include "util/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  TEXT_STREAM stream;
  stream.attach_file(f);
  XML_READER reader;
  reader.attach(&stream);
  VBOX_JOB job;
  job.parse(reader);
  fclose(f);
  return 0;
}
