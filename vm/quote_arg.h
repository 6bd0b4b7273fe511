// Quoting of the values that VBoxManage command templates splice in.
#ifndef KELDRUN_VM_QUOTE_ARG_H_
#define KELDRUN_VM_QUOTE_ARG_H_

#include <string>

// `value` between double quotes, with each '"', '\', '$' and '`' inside it
// preceded by a backslash, so that /bin/sh hands it to the program as one
// argument exactly as given (blanks, quotes, ';', newlines and all) and runs
// nothing hidden in it. Every value a command line carries goes through here.
std::string quote_arg(const std::string& value);

#endif  // KELDRUN_VM_QUOTE_ARG_H_
