// The job description: vbox_job.xml, written by the project once per
// application version. The VM controller derives from VBOX_JOB, so every
// setting below is read as a plain field of the controller.
#ifndef KELDRUN_JOB_VBOX_JOB_H_
#define KELDRUN_JOB_VBOX_JOB_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct XML_READER;

// One thing wrong in a job file, as the job checker shows it.
struct JOB_PROBLEM {
  int line = 0;        // line where the token ends, from 1; 0 = whole file
  bool error = false;  // refused or lost; false = a warning
  std::string text;    // one sentence, without the log prefix
};

// What a reading of the job file tells the checker besides the fields.
// When a reading is given one, its problems go here instead of the log.
struct JOB_FILE_NOTES {
  std::vector<JOB_PROBLEM> problems;
  std::map<std::string, int> lines;  // element name -> line of its last use
  std::set<std::string> left_out;    // elements whose value was not stored
};

// Host ports a job may forward, every port_forward range together.
// VirtualBox's NAT takes each port as a rule of its own, one modifyvm call
// apiece during the bring-up: 256 is more than a job's services need and
// keeps that part of the bring-up within a minute of VirtualBox's calls.
constexpr int kMaxForwardedPorts = 256;

// One forwarded TCP port.
struct VBOX_PORT_FORWARD {
  int32_t host_port = 0;   // port on the host
  int32_t guest_port = 0;  // port in the guest
  bool is_remote = false;  // listen on all host interfaces, not loopback only
  int32_t nports = 0;      // consecutive ports in the file; 0 once listed

  // Reads the body of one port_forward element, the reader positioned just
  // after its start tag, through its end tag. 0, or -112 for a missing host
  // or guest port or input that ends inside the element.
  int parse(XML_READER& reader, JOB_FILE_NOTES* notes = nullptr);
};

// One file the guest hands over for upload while the job runs.
struct VBOX_UPLOAD_ITEM {
  std::string file;        // file name inside "shared"
  bool requested = false;  // the upload request has been made
  bool done = false;       // uploaded, or its request failed
};

struct VBOX_JOB {
  std::string os_name;                             // VirtualBox OS type
  std::string vm_disk_controller_type = "ide";     // controller bus name
  std::string vm_disk_controller_model = "PIIX4";  // chipset name
  double memory_size_mb = 0;                       // megabytes
  bool enable_tolv_dataformat = false;       // environment lines, "output" file
  bool enable_isocontextualization = false;  // attach vm_isocontext.iso
  bool enable_cache_disk = false;            // attach vm_cache.vdi
  bool enable_network = false;               // cable connected
  bool network_bridged_mode = false;         // bridged instead of NAT
  bool enable_shared_directory = false;      // "shared" and scratch dirs
  bool enable_scratch_directory = false;     // scratch shared folder
  bool enable_floppyio = false;              // floppy data channel
  bool enable_remotedesktop = false;         // remote desktop server
  bool enable_pemu = false;                  // stored, never consulted
  bool enable_graphics_support = false;      // graphics status every pass
  bool enable_vm_savestate_usage = false;    // save state instead of off
  bool disable_automatic_checkpoints = false;  // state file, no snapshots
  double job_duration = 0;             // seconds of elapsed job time; 0 = none
  std::string fraction_done_filename;  // progress file inside "shared"
  std::string heartbeat_filename;      // empty = no heartbeat check
  double minimum_heartbeat_interval = 600;  // seconds of elapsed job time
  int32_t pf_guest_port = 0;                // web application guest port
  int32_t pf_host_port = 0;                 // its host port; 0 = pick one
  std::vector<VBOX_PORT_FORWARD> port_forwards;
  double minimum_checkpoint_interval = 600;  // seconds of elapsed job time
  std::vector<std::string> copy_to_shared;   // slot files for "shared"
  std::vector<std::string> trickle_trigger_files;  // inside "shared"
  std::vector<VBOX_UPLOAD_ITEM> intermediate_upload_files;
  std::string completion_trigger_file;      // inside "shared"
  std::string temporary_exit_trigger_file;  // inside "shared"

  // Every field back to its default, lists emptied.
  void set_defaults();

  // Reads vbox_job.xml of the working directory (a logical slot name) into
  // the fields, adding to the lists. 0; -108 when the file cannot be
  // opened or is no regular file (a directory, a FIFO, a device); -112 for
  // a wrong root or input ending before </vbox_job>. On failure `why`, when
  // given, gets the reason as a sentence for the log. <vbox_job/> is a job
  // with every default.
  //
  // Values that cannot be used are left out, each with its reason: numbers
  // that do not convert, times that are not finite or are negative, ports
  // outside 1..65535, copy_to_shared names that are not plain names, and
  // forwards whose host port an earlier forward already has. A job whose
  // forwards come to more than kMaxForwardedPorts host ports is refused
  // (-112), with the count in `why`.
  int parse(std::string* why = nullptr, JOB_FILE_NOTES* notes = nullptr);
  // The same for the file at `path`, taken as it is.
  int parse_path(const std::string& path, std::string* why = nullptr,
                 JOB_FILE_NOTES* notes = nullptr);
  // The same over a reader already attached to a stream.
  int parse(XML_READER& reader, std::string* why = nullptr,
            JOB_FILE_NOTES* notes = nullptr);
};

#endif  // KELDRUN_JOB_VBOX_JOB_H_
