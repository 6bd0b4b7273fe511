#include "job/port_files.h"

#include <cstdio>
#include <string>

#include "util/files.h"

const PORT_FILE kWebApiPortFile = {"vbox_webapi.xml", "webapi",
                                   &VBOX_CHECKPOINT::webapi_port};
const PORT_FILE kRemoteDesktopPortFile = {
    "vbox_remote_desktop.xml", "remote_desktop",
    &VBOX_CHECKPOINT::remote_desktop_port};

std::string port_file_text(const PORT_FILE& file, int32_t port) {
  char text[256];
  snprintf(text, sizeof(text), "<%s>\n  <host_port>%d</host_port>\n</%s>\n",
           file.root, port, file.root);
  return text;
}

void write_port_files(const VBOX_CHECKPOINT& record) {
  for (const PORT_FILE* file : {&kWebApiPortFile, &kRemoteDesktopPortFile}) {
    if (path_exists(file->path)) continue;
    replace_file(file->path, port_file_text(*file, record.*file->port));
  }
}
