// Slot link files: a small text file whose first line holds
// <soft_link>physical path</soft_link> in place of the file itself.
#ifndef KELDRUN_INITDATA_SLOT_LINKS_H_
#define KELDRUN_INITDATA_SLOT_LINKS_H_

#include <string>

// The physical path of `logical_name`: the name itself for a symbolic link
// or an unreadable file, else the <soft_link> text of its first line (at
// most 511 characters). 0, or -116 for a null name.
int resolve_slot_file(const char* logical_name, std::string& out);
int resolve_slot_file(const char* logical_name, char* out, int size);

// "projects/" followed by the master URL turned into a directory name: the
// project's directory relative to the client directory, cut to `size`.
void project_dir_of_url(const char* url, char* out, int size);

// The name of the file inside `project_dir` that the link file
// `link_file` points at, when its first line (at most 1023 characters)
// holds a <soft_link> to "../../<project_dir>/<name>"; empty in every
// other case (no such file, a symbolic link, no line, no tag, another
// target). Cut to `size`.
void project_file_of_link(const char* project_dir, const char* link_file,
                          char* out, int size);

#endif  // KELDRUN_INITDATA_SLOT_LINKS_H_
