/*
 * Replaces the five XML special characters by entities, and back, each in one pass from left to
 * right.
 */
#include "tools/simshared/xml_text.h"

#include <cstring>

namespace simshared {

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xml_unescape(const std::string& text) {
  static const char* const names[][2] = {{"&amp;", "&"},
                                         {"&lt;", "<"},
                                         {"&gt;", ">"},
                                         {"&quot;", "\""},
                                         {"&apos;", "'"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    for (const auto& n : names) {
      size_t len = strlen(n[0]);
      // At the end of the text compare sees fewer characters than the entity has, so an unfinished
      // "&am" does not match.
      if (text.compare(i, len, n[0]) == 0) {
        out += n[1];
        // Skips the whole entity, and what was written is not read again: "&amp;lt;" gives "&lt;"
        // and not "<".
        i += len;
        done = true;
        break;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

}  // namespace simshared
