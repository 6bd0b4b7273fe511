// Quoting of the values that VBoxManage command templates splice in, and
// the split of a finished command line back into its arguments.
#ifndef KELDRUN_VM_QUOTE_ARG_H_
#define KELDRUN_VM_QUOTE_ARG_H_

#include <string>
#include <vector>

// `value` between double quotes, with each '"', '\', '$' and '`' inside it
// preceded by a backslash, so that /bin/sh hands it to the program as one
// argument exactly as given (blanks, quotes, ';' and all) and runs nothing
// hidden in it. Every value a command line carries goes through here. Line
// feeds and NUL bytes stay as they are; vbm_popen refuses lines holding them.
std::string quote_arg(const std::string& value);

// The arguments /bin/sh would pass for `line`, for lines written in the
// form quote_arg makes: words apart by blanks, each made of plain
// characters (letters, digits and "-_./:,+@%", '=' after the first word)
// and double-quoted parts, inside which a backslash before '"', '\', '$' or
// '`' stands for that character and before anything else for itself.
// So splitting "w " + quote_arg(v) gives {"w", v}. The first word is taken
// to name a program, not a shell keyword or builtin. Returns false, with
// `args` cleared, for a line the shell might read otherwise: any other
// character outside quotes, an unescaped '$' or '`' or a backslash before a
// line break inside them, an unclosed quote, or no word at all.
bool split_command_line(const std::string& line,
                        std::vector<std::string>& args);

#endif  // KELDRUN_VM_QUOTE_ARG_H_
