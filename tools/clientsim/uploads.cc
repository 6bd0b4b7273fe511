/*
 * Plays the client's half of a file-based exchange with a program that runs in a slot directory. A
 * notice is searched for two independent tags: one has the trickle file read, deleted and
 * recorded, the other has the request files listed, each answered by a status file and then
 * deleted. Both halves log to the same recorder.
 */
#include "tools/clientsim/uploads.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const char REQUEST_PREFIX[] = "orvik_ufr_";
const char STATUS_PREFIX[] = "orvik_ufs_";

bool read_whole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

// The size of the file the request names: the program may keep it in the
// slot or in the slot's shared folder.
long long upload_size(const std::string& slot, const std::string& name) {
  struct stat st;
  // The slot is tried first, so a regular file there wins over one of the same name in shared.
  for (const std::string& dir : {slot, slot + "/shared"}) {
    std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return static_cast<long long>(st.st_size);
    }
  }
  // Distinct from 0, which is the size of an empty file.
  return -1;
}

}  // namespace

std::vector<std::string> files_with_prefix(const std::string& dir,
                                           const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened reads as one without matches.
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  closedir(d);
  // readdir promises no order; sorting keeps the order of answers and records repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

int answer_trickle_notice(const std::string& slot, const std::string& notice,
                          int upload_status, double at, RECORDER* rec) {
  if (notice.find("<have_new_trickle_up/>") != std::string::npos) {
    // The client takes the file away, so a program that writes the next
    // trickle before this one was read can be caught losing it.
    std::string path = slot + "/trickle_up.xml";
    std::string text;
    if (read_whole(path, &text)) {
      unlink(path.c_str());
    } else {
      text = "(missing)";
    }
    record_message(rec, at, "trickle_up.xml", true, text);
  }
  if (notice.find("<have_new_upload_file/>") == std::string::npos) return 0;
  int answered = 0;
  for (const std::string& request : files_with_prefix(slot, REQUEST_PREFIX)) {
    // sizeof counts the closing NUL, hence the -1: "orvik_ufr_out.zip" loses 10 characters and
    // gives "out.zip".
    std::string name = request.substr(sizeof(REQUEST_PREFIX) - 1);
    std::string status_path = slot + "/" + STATUS_PREFIX + name;
    FILE* f = fopen(status_path.c_str(), "w");
    // The request stays in place and uncounted, so a later notice can still answer it.
    if (!f) continue;
    fprintf(f, "<status>%d</status>\n", upload_status);
    fclose(f);
    // Removed only after the status file is closed, so the request never disappears before its
    // answer is there.
    unlink((slot + "/" + request).c_str());
    rec->uploads.push_back({name, upload_size(slot, name), upload_status});
    record_message(rec, at, "upload", true,
                   name + " " + std::to_string(upload_status));
    ++answered;
  }
  return answered;
}
