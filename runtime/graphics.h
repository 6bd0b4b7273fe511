// The graphics status file a companion program reads, the display
// addresses the timer thread posts on display_out, and files shared with a
// companion program under slot-scoped names.
#ifndef KELDRUN_RUNTIME_GRAPHICS_H_
#define KELDRUN_RUNTIME_GRAPHICS_H_

#include <cstddef>

#include "runtime/runtime_status.h"

// Queue an address for the client (cut to 255 characters); a later call
// replaces a text not yet posted. Nothing happens in standalone mode. Main
// thread.
void publish_web_graphics_url(const char* url);
void publish_remote_desktop_addr(const char* address);

// Once per second: posts the pending URL when display_out is empty, then
// the pending remote desktop address when it is still empty. Timer thread.
void post_display_addresses();

// Forgets pending addresses (tests).
void reset_display_addresses();

// Writes graphics_status.xml with the time of writing, the caller's times
// and the five runtime_status flags, over the old text in place. 0;
// ERR_FOPEN (-108) when the file cannot be created; ERR_FWRITE (-105) when
// a longer old text could not be cut off. Main thread.
int save_graphics_status(double cpu_time, double elapsed_time,
                         double fraction_done);

// Reads graphics_status.xml; fields it does not reach stay 0. 0; ERR_FOPEN
// (-108) when it cannot be opened; ERR_XML_PARSE (-112) when it is not a
// complete <graphics_status> document.
int load_graphics_status(double& updated_time, double& cpu_time,
                         double& elapsed_time, double& fraction_done,
                         RuntimeStatus& status);

// "orvik_<name>_<slot>" into `buffer` (`size` bytes).
void slot_shared_name(const char* name, char* buffer, int size);

// Maps the slot-scoped file of `name`; null when that fails. `*size` gets
// the mapped length when `size` is given.
void* attach_slot_shared_file(const char* name, size_t* size = nullptr);
// Creates the slot-scoped file of `name` with `size` bytes (mode 0660) and
// maps it; null when that fails.
void* create_slot_shared_file(const char* name, int size);

#endif  // KELDRUN_RUNTIME_GRAPHICS_H_
