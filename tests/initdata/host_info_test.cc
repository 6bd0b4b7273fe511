/*
 * Checks reading and writing of the host description, its separate CPU benchmark text and the
 * proxy settings. One sample host is parsed in full or in benchmark mode and written under
 * different flags, and the tests compare fields or search the output. The benchmark text takes
 * another path: it is read line by line from the raw stream, without the XML reader. Proxy tests
 * cover settings that the parser ignores although the writer can produce them.
 */
#include "initdata/host_info.h"

#include <gtest/gtest.h>

#include <string>

#include "initdata/proxy_info.h"
#include "tests/initdata/record_text.h"
#include "util/strings.h"

namespace {

// The negative benchmarks, the mixed-case features and the empty-element flag each exercise a
// conversion. The sample has no domain name or address, so the writer test sets those itself.
const char kHost[] =
    "<host_info>\n"
    "<p_ncpus>4</p_ncpus><p_vendor>AuthenticAMD</p_vendor>\n"
    "<p_features>SSE2 Avx</p_features>\n"
    "<host_cpid>cafe</host_cpid><p_fpops>-5</p_fpops><p_iops>-6.5</p_iops>\n"
    "<p_membw>7</p_membw><p_calculated>-8</p_calculated>\n"
    "<p_vm_extensions_disabled/>\n"
    "<coprocs><coproc><type>miner_asic</type></coproc></coprocs>\n"
    "<opencl_cpu_prop><platform_vendor>pocl</platform_vendor>"
    "</opencl_cpu_prop>\n"
    "</host_info>\n";

int parse_host(const std::string& xml, HOST_INFO& host, bool benchmarks) {
  XML_SOURCE source(xml);
  if (!source.enter("host_info")) return 1;
  return host.parse(source.reader, benchmarks);
}

}  // namespace

TEST(HOST_INFO_TEST, BenchmarksArePositiveAndFeaturesLowered) {
  HOST_INFO host;
  ASSERT_EQ(parse_host(kHost, host, false), 0);
  // The sign is dropped rather than the value refused: -5 becomes 5 and -6.5 becomes 6.5.
  EXPECT_EQ(host.p_fpops, 5);
  EXPECT_EQ(host.p_iops, 6.5);
  EXPECT_EQ(host.p_membw, 7);
  EXPECT_EQ(host.p_calculated, -8);  // a time, not a benchmark
  EXPECT_STREQ(host.p_features, "sse2 avx");
  EXPECT_TRUE(host.p_vm_extensions_disabled);
}

TEST(HOST_INFO_TEST, BenchmarkParseTakesOnlyTheBenchmarks) {
  for (bool benchmarks_only : {true, false}) {
    SCOPED_TRACE(benchmarks_only);
    HOST_INFO host;
    ASSERT_EQ(parse_host(kHost, host, benchmarks_only), 0);
    EXPECT_EQ(host.p_fpops, 5);
    // Benchmark mode also takes the host identifier and the VM extensions flag, so it covers more
    // than the speed figures.
    EXPECT_STREQ(host.host_cpid, "cafe");
    EXPECT_TRUE(host.p_vm_extensions_disabled);
    EXPECT_EQ(host.p_ncpus, benchmarks_only ? 0 : 4);
    EXPECT_STREQ(host.p_vendor, benchmarks_only ? "" : "AuthenticAMD");
    // The single entry in benchmark mode is the built-in CPU one; a full parse adds miner_asic
    // behind it.
    EXPECT_EQ(host.coprocs.n_entries, benchmarks_only ? 1 : 2);
    EXPECT_EQ(host.num_opencl_cpu_platforms, benchmarks_only ? 0 : 1);
  }
}

TEST(HOST_INFO_TEST, WriterFlagsChooseIdentityAndCoprocs) {
  HOST_INFO host;
  ASSERT_EQ(parse_host(kHost, host, false), 0);
  copy_bounded(host.domain_name, "box.example", sizeof(host.domain_name));
  copy_bounded(host.ip_addr, "10.0.0.2", sizeof(host.ip_addr));
  // The four values run through both switches: bit 0 asks for the identity and bit 1 for the
  // coprocessors, so flags 2 must give coprocessors without a name or address.
  for (int flags = 0; flags < 4; flags++) {
    bool identity = flags & 1, coprocs = flags & 2;
    SCOPED_TRACE(flags);
    std::string text = stream_text(
        [&](TEXT_STREAM& out) { host.write(out, identity, coprocs); });
    EXPECT_EQ(text.find("<domain_name>box.example") != std::string::npos,
              identity);
    EXPECT_EQ(text.find("<ip_addr>10.0.0.2") != std::string::npos, identity);
    EXPECT_EQ(text.find("    <coprocs>\n") != std::string::npos, coprocs);
    EXPECT_EQ(text.find("<type>miner_asic</type>") != std::string::npos,
              coprocs);
    // The OpenCL CPU properties depend on neither switch and have to appear in all four rounds.
    EXPECT_NE(text.find("<platform_vendor>pocl"), std::string::npos);
    EXPECT_EQ(text.find("<product_name>"), std::string::npos);  // empty
  }
}

TEST(HOST_INFO_TEST, SurplusOpenclPlatformsAreDropped) {
  std::string xml = "<host_info>";
  for (int i = 0; i < 6; i++) {
    xml += "<opencl_cpu_prop><platform_vendor>p" + std::to_string(i) +
           "</platform_vendor></opencl_cpu_prop>";
  }
  xml += "<p_ncpus>3</p_ncpus></host_info>";
  HOST_INFO host;
  ASSERT_EQ(parse_host(xml, host, false), 0);
  // Platforms p0 to p3 are kept in order and p4 and p5 are dropped without an error; the CPU count
  // behind them shows that reading goes on.
  ASSERT_EQ(host.num_opencl_cpu_platforms, 4);
  EXPECT_STREQ(host.opencl_cpu_prop[3].platform_vendor, "p3");
  EXPECT_EQ(host.p_ncpus, 3);
}

TEST(HOST_INFO_TEST, CpuBenchmarksReadBackFromTheirLines) {
  HOST_INFO host;
  // These are whole numbers that a double holds exactly, so the exact comparisons below do not
  // suffer from rounding.
  host.p_fpops = 1.5e9;
  host.p_iops = 2.25e9;
  host.p_membw = 3e8;
  host.p_calculated = 1433000000;
  host.m_cache = 8388608;
  XML_SOURCE source(
      stream_text([&](TEXT_STREAM& out) { host.write_cpu_benchmarks(out); }));
  HOST_INFO read;
  ASSERT_EQ(read.parse_cpu_benchmarks(source.stream), 0);
  EXPECT_EQ(read.p_fpops, host.p_fpops);
  EXPECT_EQ(read.p_iops, host.p_iops);
  EXPECT_EQ(read.p_membw, host.p_membw);
  EXPECT_EQ(read.p_calculated, host.p_calculated);
  EXPECT_EQ(read.m_cache, host.m_cache);
}

TEST(HOST_INFO_TEST, CpuBenchmarkLinesThatDoNotConvertAreIgnored) {
  XML_SOURCE source(
      "<cpu_benchmarks><p_iops>99</p_iops>\n"  // the first line is skipped
      "<p_fpops>inf</p_fpops>\n<p_iops>abc</p_iops>\n"
      "<p_membw>nan</p_membw>\n<m_cache> 64 </m_cache>\n"
      "</cpu_benchmarks>\n<p_calculated>5</p_calculated>\n");
  HOST_INFO host;
  // A nonzero start value shows that "inf" leaves the field alone instead of resetting it to 0.
  host.p_fpops = 1;
  ASSERT_EQ(host.parse_cpu_benchmarks(source.stream), 0);
  EXPECT_EQ(host.p_fpops, 1);
  EXPECT_EQ(host.p_iops, 0);
  EXPECT_EQ(host.p_membw, 0);
  // Blanks around a number are accepted, while "abc", "inf" and "nan" are not.
  EXPECT_EQ(host.m_cache, 64);
  EXPECT_EQ(host.p_calculated, 0);  // after the end tag

  XML_SOURCE cut("<cpu_benchmarks>\n<p_fpops>3</p_fpops>\n");
  // Reaching the end of the text without </cpu_benchmarks> is an error, even though the line
  // before it was valid.
  EXPECT_EQ(host.parse_cpu_benchmarks(cut.stream), -112);
}

TEST(PROXY_INFO_TEST, AutodetectSettingsAreOnlyWritten) {
  XML_SOURCE source(
      "<proxy_info><autodetect_server_name>auto</autodetect_server_name>"
      "<autodetect_port>81</autodetect_port><autodetect_protocol>2"
      "</autodetect_protocol><use_socks_proxy/>"
      "<http_server_port>8080</http_server_port></proxy_info>");
  ASSERT_TRUE(source.enter("proxy_info"));
  PROXY_INFO proxy;
  ASSERT_EQ(proxy.parse(source.reader), 0);
  EXPECT_STREQ(proxy.autodetect_server_name, "");
  // The input says 81, so 80 is the default and shows that the element was ignored.
  EXPECT_EQ(proxy.autodetect_port, 80);
  EXPECT_EQ(proxy.autodetect_protocol, 0);
  EXPECT_TRUE(proxy.use_socks_proxy);
  EXPECT_EQ(proxy.http_server_port, 8080);

  auto text = [&] {
    return stream_text([&](TEXT_STREAM& out) { proxy.write(out); });
  };
  EXPECT_NE(text().find("    <use_socks_proxy/>\n"), std::string::npos);
  EXPECT_EQ(text().find("use_http_proxy"), std::string::npos);
  // The whole autodetect group depends on the server name: with an empty name nothing is written,
  // not even the default port. Once a name is set below, protocol, name and port appear together
  // in that order.
  EXPECT_EQ(text().find("autodetect"), std::string::npos);
  copy_bounded(proxy.autodetect_server_name, "wpad.example",
               sizeof(proxy.autodetect_server_name));
  EXPECT_NE(text().find("<autodetect_protocol>0</autodetect_protocol>\n"
                        "    <autodetect_server_name>wpad.example"
                        "</autodetect_server_name>\n"
                        "    <autodetect_port>80</autodetect_port>\n"),
            std::string::npos);
}
