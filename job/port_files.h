// vbox_webapi.xml and vbox_remote_desktop.xml: the host ports of the web
// application and the remote desktop, for readers outside the program. The
// program writes them once per slot and never reads them.
#ifndef KELDRUN_JOB_PORT_FILES_H_
#define KELDRUN_JOB_PORT_FILES_H_

#include <cstdint>
#include <string>

#include "job/vbox_checkpoint.h"

struct PORT_FILE {
  const char* path;                // in the working directory
  const char* root;                // its root element
  int32_t VBOX_CHECKPOINT::*port;  // the port it publishes
};

extern const PORT_FILE kWebApiPortFile;
extern const PORT_FILE kRemoteDesktopPortFile;

// The text of `file` for `port`.
std::string port_file_text(const PORT_FILE& file, int32_t port);

// Writes each port file that does not exist yet with the record's port,
// through a temporary file and a rename. A file that cannot be written is
// skipped without a message: they only inform outside readers.
void write_port_files(const VBOX_CHECKPOINT& record);

#endif  // KELDRUN_JOB_PORT_FILES_H_
