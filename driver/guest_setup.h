// What the guest and the client learn once the VM is online: the guest's
// configuration over the floppy channel, and the addresses of the job's web
// application and of the VM's remote desktop. Nothing here ends the run;
// problems are logged. Main thread.
#ifndef KELDRUN_DRIVER_GUEST_SETUP_H_
#define KELDRUN_DRIVER_GUEST_SETUP_H_

#include <string>

#include "initdata/init_data.h"
#include "vm/vbox_base.h"

// The six ORVIK_... lines the guest gets in place of init_data.xml; the
// account key's is empty.
std::string environment_lines(const INIT_DATA& init);
// With a floppy channel: the environment lines, or `init` as
// init_data_for_guest prints it (empty when the slot's init_data.xml cannot
// be read), written to the floppy.
void send_init_data_to_guest(VBOX_BASE& vm, const INIT_DATA& init);
// "http://localhost:<pf_host_port>", published when there is a port and no
// graphics_app in the slot.
void report_web_application_address(VBOX_BASE& vm);
// "localhost:<remote_desktop_port>", published when there is a port.
void report_remote_desktop_address(VBOX_BASE& vm);

#endif  // KELDRUN_DRIVER_GUEST_SETUP_H_
