/*
 * Checks how the coprocessor table is filled from XML and written back. Entry 0 is the CPU, and
 * parsed records are appended behind it: generic <coproc> elements go to the table alone, while
 * the CUDA, ATI and Intel elements also fill a detailed record of their own. The tests feed short
 * XML texts through one helper, which captures standard error, and then look at the result code,
 * the table, the detailed records and the log. Two of them also check the writer's text.
 */
#include "initdata/coprocs.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/initdata/record_text.h"
#include "tests/support/slot_dir.h"

namespace {

// Parses `xml` from its <coprocs> on; standard error goes to `log`.
int parse_coprocs(const std::string& xml, COPROCS& c, std::string* log) {
  // Result 1 means that <coprocs> was never found; it differs from the parser's 0 and -112, so a
  // broken test input cannot pass as either outcome. The log is left untouched in that case.
  XML_SOURCE source(xml);
  if (!source.enter("coprocs")) return 1;
  STDERR_CAPTURE capture;
  int result = c.parse(source.reader);
  *log = capture.stop();
  return result;
}

std::string generic(const std::string& type) {
  return "<coproc><type>" + type + "</type><count>1</count></coproc>";
}

}  // namespace

// Names are matched by case: "CUDA" is NVIDIA but "cuda" is generic, as are the CPU entry and an
// empty name.
TEST(COPROCS_TEST, KindsOfTypeNames) {
  const struct {
    const char* type;
    int kind;
  } cases[] = {{"CUDA", kCoprocNvidia},
               {"NVIDIA", kCoprocNvidia},
               {"ATI", kCoprocAmd},
               {"intel_gpu", kCoprocIntel},
               {"miner_asic", kCoprocMinerAsic},
               {"CPU", kCoprocGeneric},
               {"cuda", kCoprocGeneric},
               {"", kCoprocGeneric}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(coproc_kind(c.type), c.kind);
  }
}

TEST(COPROCS_TEST, CoprocWithoutTypeIsReportedAndLeftOut) {
  COPROCS c;
  std::string log;
  ASSERT_EQ(parse_coprocs("<coprocs><coproc><count>2</count></coproc>" +
                              generic("miner_asic") + "</coprocs>",
                          c, &log),
            0);
  // The -112 belongs to the one bad record and goes to the log, while the whole parse still
  // returns 0 and goes on to the next element.
  EXPECT_EQ(log, "failed to parse <coproc>: -112\n");
  ASSERT_EQ(c.n_entries, 2);
  EXPECT_STREQ(c.entries[0].type, "CPU");
  EXPECT_STREQ(c.entries[1].type, "miner_asic");
}

TEST(COPROCS_TEST, TableHoldsEightEntries) {
  std::string body = "<coprocs>";
  for (int i = 0; i < 9; i++) body += generic("t" + std::to_string(i));
  body += "<coproc_cuda><count>3</count></coproc_cuda></coprocs>";
  COPROCS c;
  std::string log;
  ASSERT_EQ(parse_coprocs(body, c, &log), 0);
  ASSERT_EQ(c.n_entries, kMaxCoprocs);
  // The CPU takes slot 0, so t0 to t6 fill slots 1 to 7; t7 and t8 are dropped without an error or
  // a log line.
  EXPECT_STREQ(c.entries[7].type, "t6");
  EXPECT_EQ(c.nvidia.count, 0);  // no room: dropped
  EXPECT_EQ(log, "");
}

TEST(COPROCS_TEST, DetailedRecordsAddEntriesOrAreCleared) {
  COPROCS c;
  std::string log;
  ASSERT_EQ(parse_coprocs("<coprocs><coproc_ati><count>2</count><peak_flops>5"
                          "</peak_flops></coproc_ati>"
                          "<coproc_intel_gpu><count>1</count>"
                          "</coproc_intel_gpu></coprocs>",
                          c, &log),
            0);
  ASSERT_EQ(c.n_entries, 3);
  EXPECT_STREQ(c.entries[1].type, "ATI");
  EXPECT_EQ(c.entries[1].count, 2);
  EXPECT_EQ(c.entries[1].peak_flops, 5);
  EXPECT_STREQ(c.entries[2].type, "intel_gpu");

  // A second parse starts afresh; a record cut short is cleared.
  EXPECT_EQ(parse_coprocs("<coprocs><coproc_cuda><count>2</count>", c, &log),
            -112);
  // The count of 2 had been read before the input ended, so this zero shows the clearing. The ATI
  // zero below comes from the fresh start instead, and the one remaining entry is the CPU.
  EXPECT_EQ(c.nvidia.count, 0);
  EXPECT_EQ(c.ati.count, 0);
  EXPECT_EQ(c.n_entries, 1);
}

TEST(COPROCS_TEST, NestedRecordIsReadAndAnUnknownOneSkippedWhole) {
  COPROCS c;
  std::string log;
  ASSERT_EQ(parse_coprocs("<coprocs><coproc_cuda><count>2</count>"
                          "<pci_info><bus_id>3</bus_id><domain_id>1"
                          "</domain_id></pci_info>"
                          "<extra><cudaVersion>9</cudaVersion></extra>"
                          "<have_cuda>1</have_cuda></coproc_cuda></coprocs>",
                          c, &log),
            0);
  EXPECT_EQ(c.nvidia.count, 2);
  EXPECT_EQ(c.nvidia.pci_info.bus_id, 3);
  EXPECT_EQ(c.nvidia.pci_info.domain_id, 1);
  EXPECT_EQ(c.nvidia.cudaVersion, 0);  // inside the unknown element
  EXPECT_TRUE(c.nvidia.have_cuda);     // read on after both
}

TEST(COPROCS_TEST, RequestFieldsOnlyWithTheRequestFlag) {
  COPROCS c;
  std::string log;
  ASSERT_EQ(parse_coprocs("<coprocs><coproc_cuda><count>1</count><req_secs>30"
                          "</req_secs><estimated_delay>4</estimated_delay>"
                          "</coproc_cuda><coproc><type>miner_asic</type>"
                          "<req_instances>2</req_instances></coproc>"
                          "</coprocs>",
                          c, &log),
            0);
  // Parsing takes the request fields unconditionally; the flag matters to the writer alone, so the
  // same record is written once without and once with them.
  std::string plain =
      stream_text([&](TEXT_STREAM& out) { c.write(out, false); });
  EXPECT_EQ(plain.find("<req_"), std::string::npos);
  EXPECT_EQ(plain.find("<estimated_delay>"), std::string::npos);

  COPROCS again;
  ASSERT_EQ(
      parse_coprocs(stream_text([&](TEXT_STREAM& out) { c.write(out, true); }),
                    again, &log),
      0);
  EXPECT_EQ(again.nvidia.req_secs, 30);
  EXPECT_EQ(again.nvidia.estimated_delay, 4);
  // Index 2 follows from the order CPU, CUDA, miner_asic, which the written text has to preserve.
  EXPECT_EQ(again.entries[2].req_instances, 2);
}

TEST(COPROCS_TEST, WriterLeavesOutTheCpuEntry) {
  COPROCS c;
  // An empty list still gets its enclosing tags, so a reader finds <coprocs> even on a host
  // without coprocessors.
  EXPECT_EQ(stream_text([&](TEXT_STREAM& out) { c.write(out, true); }),
            "    <coprocs>\n    </coprocs>\n");
}
