// XML text for the simulators' own files. Both simulators use this one
// escaper; neither links keldrun's code, so a fault on either side shows.
#ifndef KELDRUN_TOOLS_SIMSHARED_XML_TEXT_H_
#define KELDRUN_TOOLS_SIMSHARED_XML_TEXT_H_

#include <string>

namespace simshared {

// &, <, >, " and ' as XML entities.
std::string xml_escape(const std::string& text);
// The five entities back to their characters; anything else, an unknown
// or unfinished entity included, is kept as it is.
std::string xml_unescape(const std::string& text);

}  // namespace simshared

#endif  // KELDRUN_TOOLS_SIMSHARED_XML_TEXT_H_
