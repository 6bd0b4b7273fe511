// Bad input: over-long texts, cut files, garbage and corrupted bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "initdata/init_data.h"
#include "tests/initdata/record_text.h"

namespace {

// One text field and the elements that lead to it.
struct TEXT_FIELD {
  const char* open;   // enclosing start tags
  const char* name;   // the element
  const char* close;  // enclosing end tags
  size_t size;        // the field's size, terminator included
  // Fetches the text from the parsed record; a plain function pointer is enough because the
  // lambdas in the table capture nothing.
  const char* (*get)(const INIT_DATA&);
};

// The field name also serves as the element name, and sizeof reads the size from the declaration,
// so a resized field needs no change here. This works only for fields that are character arrays
// and share their element's name.
#define TOP(f)                                                \
  {                                                           \
    "", #f, "", sizeof(INIT_DATA::f),                         \
        [](const INIT_DATA& d) -> const char* { return d.f; } \
  }
#define HOST(f)                                                         \
  {                                                                     \
    "<host_info>", #f, "</host_info>", sizeof(HOST_INFO::f),            \
        [](const INIT_DATA& d) -> const char* { return d.host_info.f; } \
  }
#define PROXY(f)                                                         \
  {                                                                      \
    "<proxy_info>", #f, "</proxy_info>", sizeof(PROXY_INFO::f),          \
        [](const INIT_DATA& d) -> const char* { return d.proxy_info.f; } \
  }
#define PREFS(f)                                                           \
  {                                                                        \
    "<global_preferences>", #f, "</global_preferences>",                   \
        sizeof(GLOBAL_PREFS::f),                                           \
        [](const INIT_DATA& d) -> const char* { return d.global_prefs.f; } \
  }
// Needs both the record type, for sizeof, and the member of the coprocessor table that holds the
// record, for the getter. The tag must be a string literal, since it is joined to its neighbours
// at compile time.
#define GPU(tag, rec, member, f)                                             \
  {                                                                          \
    "<host_info><coprocs><" tag ">", #f, "</" tag "></coprocs></host_info>", \
        sizeof(rec::f), [](const INIT_DATA& d) -> const char* {              \
          return d.host_info.coprocs.member.f;                               \
        }                                                                    \
  }
// Reaches the OpenCL texts through the CUDA record, so a match also shows that a device record
// nested four levels deep is stored in its parent.
#define OPENCL(f)                                                              \
  {                                                                            \
    "<host_info><coprocs><coproc_cuda><coproc_opencl>", #f,                    \
        "</coproc_opencl></coproc_cuda></coprocs></host_info>",                \
        sizeof(OPENCL_DEVICE_PROP::f), [](const INIT_DATA& d) -> const char* { \
          return d.host_info.coprocs.nvidia.opencl_prop.f;                     \
        }                                                                      \
  }

// A new text field needs a row here to be covered by the length test. The last two rows are
// written out because their getters index an array; the generic record is at entries[1] because
// the CPU holds entry 0.
const TEXT_FIELD kTextFields[] = {
    TOP(app_name),
    TOP(symstore),
    TOP(acct_mgr_url),
    TOP(user_name),
    TOP(team_name),
    TOP(project_dir),
    TOP(orvik_dir),
    TOP(wu_name),
    TOP(result_name),
    TOP(authenticator),
    TOP(gpu_type),
    HOST(domain_name),
    HOST(ip_addr),
    HOST(host_cpid),
    HOST(p_vendor),
    HOST(p_model),
    HOST(p_features),
    HOST(os_name),
    HOST(os_version),
    HOST(virtualbox_version),
    PROXY(socks_server_name),
    PROXY(http_server_name),
    PROXY(socks5_user_name),
    PROXY(socks5_user_passwd),
    PROXY(http_user_name),
    PROXY(http_user_passwd),
    PROXY(no_proxy),
    PREFS(source_project),
    PREFS(source_scheduler),
    GPU("coproc_cuda", COPROC_NVIDIA, nvidia, name),
    GPU("coproc_ati", COPROC_ATI, ati, name),
    GPU("coproc_ati", COPROC_ATI, ati, CALVersion),
    GPU("coproc_intel_gpu", COPROC_INTEL, intel_gpu, name),
    GPU("coproc_intel_gpu", COPROC_INTEL, intel_gpu, version),
    OPENCL(name),
    OPENCL(vendor),
    OPENCL(extensions),
    OPENCL(opencl_platform_version),
    OPENCL(opencl_device_version),
    OPENCL(opencl_driver_version),
    {"<host_info><coprocs><coproc>", "type", "</coproc></coprocs></host_info>",
     sizeof(COPROC::type),
     [](const INIT_DATA& d) -> const char* {
       return d.host_info.coprocs.entries[1].type;
     }},
    {"<host_info><opencl_cpu_prop>", "platform_vendor",
     "</opencl_cpu_prop></host_info>", sizeof(OPENCL_CPU_PROP::platform_vendor),
     [](const INIT_DATA& d) -> const char* {
       return d.host_info.opencl_cpu_prop[0].platform_vendor;
     }},
};

#undef TOP
#undef HOST
#undef PROXY
#undef PREFS
#undef GPU
#undef OPENCL

// Cuts off what follows the end tag, such as a final newline. Otherwise a cut there would leave a
// complete document, which parses without error. The text must contain the end tag.
std::string fixture_end_tag_prefix(const std::string& text) {
  const std::string end = "</app_init_data>";
  return text.substr(0, text.find(end) + end.size());
}

}  // namespace

TEST(INIT_DATA_BOUNDS_TEST, OverLongTextsAreCutToTheirField) {
  for (const TEXT_FIELD& f : kTextFields) {
    SCOPED_TRACE(f.name);
    // For a field of 64 bytes these give 63, 64 and 5063 letters: an exact fit, one too many, and
    // far too many. The result is 63 letters plus the terminator in each case.
    for (size_t extra : {size_t(0), size_t(1), size_t(5000)}) {
      SCOPED_TRACE(extra);
      std::string xml = std::string("<app_init_data>\n") + f.open + "<" +
                        f.name + ">" + std::string(f.size - 1 + extra, 'a') +
                        "</" + f.name + ">" + f.close +
                        "\n<slot>8</slot>\n</app_init_data>\n";
      INIT_DATA data;
      ASSERT_EQ(parse_init_data_text(xml, data), 0);
      EXPECT_EQ(strlen(f.get(data)), f.size - 1);
      EXPECT_EQ(data.slot, 8);  // reading went on after the field
    }
  }
}

TEST(INIT_DATA_BOUNDS_TEST, GarbageGivesParseErrors) {
  // Several of these are closed properly and fail for their content alone. The 5000 characters
  // stand directly in the root element here, which is an error, whereas the same length inside a
  // known text element is merely cut. The last two end inside nested records, so the error has to
  // travel up through each level.
  const std::string cases[] = {
      std::string("<app_init_data>") + '\0' + "<slot>1</slot></app_init_data>",
      "<app_init_data><slot>1</slot>\x80\xff\xfe\x01",
      "<app_init_data><" + std::string(5000, 'a') + "></app_init_data>",
      "<app_init_data>" + std::string(5000, 't') + "</app_init_data>",
      "<app_init_data><![CDATA[" + std::string(5000, 'c') +
          "]]></app_init_data>",
      "<app_init_data><host_info><coprocs><coproc_cuda><coproc_opencl>",
      "<app_init_data><global_preferences><venue name=\"x\">",
  };
  for (const std::string& xml : cases) {
    SCOPED_TRACE(xml.substr(0, 60));
    INIT_DATA data;
    EXPECT_EQ(parse_init_data_text(xml, data), -112);
  }
}

TEST(INIT_DATA_BOUNDS_TEST, EveryCutOfTheFixtureFails) {
  const std::string whole =
      fixture_end_tag_prefix(fixture_text("init_data_full.xml"));
  INIT_DATA data;
  // The uncut text has to parse first, or the failures below would say nothing about the cuts.
  ASSERT_EQ(parse_init_data_text(whole, data), 0);
  // Steps of 7 bytes keep the test quick while still landing within tags, values and nested
  // records; length 0 covers empty input. The record is reused, so each parse also starts from
  // what the previous one left.
  for (size_t len = 0; len < whole.size(); len += 7) {
    SCOPED_TRACE(len);
    ASSERT_EQ(parse_init_data_text(whole.substr(0, len), data), -112);
  }
  // The loop may step over the shortest cut, so it is tried separately: here just the final '>' is
  // absent.
  EXPECT_EQ(parse_init_data_text(whole.substr(0, whole.size() - 1), data),
            -112);
}

TEST(INIT_DATA_BOUNDS_TEST, CorruptedBytesNeverBreakTheRecord) {
  const std::string whole = fixture_text("init_data_full.xml");
  // The fixed seed and the generator's standardised sequence give the same 300 documents on each
  // run, so a round number from a failure can be reproduced.
  std::mt19937 random(20150601);
  const char specials[] = {'\0', '<', '>', '/', '&', '"', ' ', '\n'};
  for (int round = 0; round < 300; round++) {
    std::string xml = whole;
    int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; i++) {
      size_t at = random() % xml.size();
      unsigned pick = random() % 16;
      // Half of the changes write a character that matters to the parser, and the other half an
      // arbitrary byte. A pick of 1, for example, plants '<', while 8 to 15 draw another number.
      // Uniform bytes alone would seldom disturb the markup.
      xml[at] = pick < 8 ? specials[pick] : static_cast<char>(random());
    }
    SCOPED_TRACE(round);
    INIT_DATA data;
    int result = parse_init_data_text(xml, data);
    // Damage may fall in plain text and do no harm, so success is allowed too, but no third result
    // is.
    ASSERT_TRUE(result == 0 || result == -112) << result;
    // Every text must still be terminated for the writer and the copy.
    INIT_DATA copy = data;
    // This also runs after a failed parse, so a partly filled record must be fit for copying and
    // writing.
    EXPECT_EQ(init_data_text(copy), init_data_text(data));
  }
}
