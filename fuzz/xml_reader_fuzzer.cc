// Drives every reader operation over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_xml.h"

// Opens the input under a root "r" and, until read_token reports an end or error, tries the typed
// readers on each token in order, the first success ending the turn and a tag none of them takes
// going to skip_element.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  with_xml_reader(data, size, [](XML_READER& reader) {
    if (!reader.open_root("r")) return;
    char attrs[64];
    char text[32];
    int32_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
    std::string s;
    while (!reader.read_token(attrs, sizeof(attrs))) {
      if (reader.read_int("i", i) || reader.read_uint64("u", u) ||
          reader.read_double("d", d) || reader.read_flag("b", b) ||
          reader.read_text("t", text, sizeof(text)) ||
          reader.read_long_text("l", s)) {
        continue;
      }
      if (reader.token_is_tag) reader.skip_element(reader.token, false, "fuzz");
    }
  });
  return 0;
}
