#include "util/write_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/error_numbers.h"
#include "util/files.h"

WRITE_LOCK::~WRITE_LOCK() {
  if (descriptor >= 0) close(descriptor);
}

int WRITE_LOCK::acquire(const char* path) {
  if (descriptor < 0) {
    // Close-on-exec so that VBoxManage and the daemons it starts do not keep
    // the lock file open after we are gone.
    descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
    if (descriptor < 0) return ERR_OPEN;
  }
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  // A file system without locking cannot protect the slot; go on without.
  if (fcntl(descriptor, F_SETLK, &fl) != 0 && errno != ENOSYS) {
    return ERR_FCNTL;
  }
  held = true;
  return 0;
}

int WRITE_LOCK::release(const char* path) {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
  remove_file_retry(path);
  held = false;
  return 0;
}
