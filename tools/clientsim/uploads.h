// Answering the program's trickle_out notices as the client does: take the
// trickle file, and answer each upload request file with a status file.
#ifndef KELDRUN_TOOLS_CLIENTSIM_UPLOADS_H_
#define KELDRUN_TOOLS_CLIENTSIM_UPLOADS_H_

#include <string>
#include <vector>

#include "tools/clientsim/recorder.h"

// For a notice holding <have_new_trickle_up/>: records the content of
// `slot`/trickle_up.xml on the channel "trickle_up.xml" and removes the
// file ("(missing)" is recorded when there is none). For one holding
// <have_new_upload_file/>: every file "orvik_ufr_NAME" of the slot is
// removed and answered with "orvik_ufs_NAME" holding
// "<status>STATUS</status>\n", recorded on the channel "upload" as
// "NAME STATUS". Returns the number of uploads answered, so that the caller
// can send <upload_file_status/>.
int answer_trickle_notice(const std::string& slot, const std::string& notice,
                          int upload_status, double at, RECORDER* rec);

// Names of the slot's files that begin with `prefix`, sorted.
std::vector<std::string> files_with_prefix(const std::string& dir,
                                           const std::string& prefix);

#endif  // KELDRUN_TOOLS_CLIENTSIM_UPLOADS_H_
