// The XML reader's throughput on a rich init_data.xml.
#include <cstdio>
#include <string>

#include "initdata/init_data.h"
#include "tools/bench/bench_main.h"
#include "util/files.h"
#include "util/text_stream.h"
#include "util/xml_reader.h"

namespace {

// Empty when missing: the benchmarks then say so.
std::string fixture_text() {
  std::string text;
  load_file_text(KELDRUN_FIXTURES_DIR "/init_data_full.xml", text);
  return text;
}

void tokens(benchmark::State& state) {
  std::string text = fixture_text();
  int count = 0;
  for (auto _ : state) {
    // Reading uses the stream up, so each pass opens a new one over the same text. Opening and
    // closing it are part of the measured time; loading the fixture is not.
    FILE* file = fmemopen(&text[0], text.size(), "r");
    TEXT_STREAM stream;
    stream.attach_file(file);
    XML_READER reader;
    reader.attach(&stream);
    // Reset in each pass, so that the check and the counter after the loop see the tokens of one
    // pass, whatever the number of iterations.
    count = 0;
    while (!reader.read_token()) count++;
    fclose(file);
  }
  if (count < 100) state.SkipWithError("fixture missing or unread");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["tokens"] = count;
}

void init_data(benchmark::State& state) {
  std::string text = fixture_text();
  int result = -1;
  for (auto _ : state) {
    FILE* file = fmemopen(&text[0], text.size(), "r");
    INIT_DATA data;
    result = parse_init_data_file(file, data);
    fclose(file);
    benchmark::DoNotOptimize(data);
  }
  if (result != 0) state.SkipWithError("init data did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

}  // namespace

// These names are the keys that the XML section of the ratio table looks up. Only aggregates of
// the three repetitions are reported, and the table keeps the median.
void register_xml_benchmarks() {
  benchmark::RegisterBenchmark("xml/tokens", tokens)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("xml/init_data", init_data)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
}
