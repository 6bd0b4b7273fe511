// Text helpers of the XML layer: entities, and line-form lookups that pick
// one value out of text without a reader.
#ifndef KELDRUN_UTIL_XML_TEXT_H_
#define KELDRUN_UTIL_XML_TEXT_H_

#include <cstdio>
#include <string>

// Decodes &lt; &gt; &quot; &apos; &amp; and &#NNN; in place.
void decode_entities(char* buffer);

// Copies `src` into `dst` with < & and bytes 128-255 and tab, LF, CR as
// references, other control bytes dropped. Stops once the output passes
// dst + size - 8; always terminates.
void encode_entities(const char* src, char* dst, int size);

// The trimmed, decoded text between the '>' after `start_tag` (a literal
// such as "<soft_link>") and the next '<'. False when not found.
bool find_text_value(const char* text, const char* start_tag, char* out,
                     int size);
bool find_text_value(const char* text, const char* start_tag,
                     std::string& out);  // through a 1024-byte buffer

// <name/>, <name /> give true; <name>N</name> gives N != 0.
bool find_flag_value(const char* text, const char* name, bool& out);

// The double-quoted value after `name` in attribute text; "" when absent.
void find_attribute(const char* attributes, const char* name, char* out,
                    int size);

// Reads `file` up to the line holding "</name>" and returns in `out` a new
// string "<name>\n...</name>\n" that the caller frees with free().
// 0, -112 (end of file first) or -101 (out of memory).
int capture_element(FILE* file, const char* name, char** out);

#endif  // KELDRUN_UTIL_XML_TEXT_H_
