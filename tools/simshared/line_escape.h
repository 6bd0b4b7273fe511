// Text that must stay on one line of the simulators' logs and records:
// backslash, tab and line feed become "\\", "\t" and "\n", so that a line
// still splits on its tabs and line feeds.
#ifndef KELDRUN_TOOLS_SIMSHARED_LINE_ESCAPE_H_
#define KELDRUN_TOOLS_SIMSHARED_LINE_ESCAPE_H_

#include <string>

namespace simshared {

std::string escape_field(const std::string& text);
// The reverse. A backslash before any other character stands for that
// character; one at the end is kept.
std::string unescape_field(const std::string& text);

}  // namespace simshared

#endif  // KELDRUN_TOOLS_SIMSHARED_LINE_ESCAPE_H_
