// Intermediate uploads: a request file per logical name for the client, and
// the list of upload states read back from the client's status files.
#ifndef KELDRUN_RUNTIME_UPLOAD_H_
#define KELDRUN_RUNTIME_UPLOAD_H_

#include <cstddef>

// Longest logical name: "orvik_ufr_" + name must fit 256 bytes.
constexpr int kMaxUploadNameLength = 245;

// Creates the empty file "orvik_ufr_<name>" and queues the notice. 0;
// ERR_NULL_POINTER (-116) for no name; ERR_INVALID_PARAM (-178) for a name
// longer than 245 characters; ERR_FOPEN (-108) when the file cannot be
// created. Main thread.
int orvik_upload_file(const char* name);

// The latest status read for exactly `name`, or ERR_NOT_FOUND (-161). Main
// thread; safe against the timer thread updating the list.
int upload_status_of(const char* name);

// Reads every "orvik_ufs_*" file of the slot and stores its status as the
// latest of its name (one list entry per name), logging files it cannot
// open or parse. Only regular files are read; anything else (a FIFO, a
// directory) is logged as not opened. Timer thread; never blocks on a file.
void handle_upload_file_status();

// Empties the list; its number of entries (tests).
void clear_upload_status_list();
size_t upload_status_list_size();

#endif  // KELDRUN_RUNTIME_UPLOAD_H_
