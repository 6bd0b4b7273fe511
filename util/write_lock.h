// An advisory write lock on a lock file, held between processes: a second
// process (or a second copy of the program in the same slot) that tries to
// take it while it is held gets ERR_FCNTL. Within one process taking it
// again succeeds.
#ifndef KELDRUN_UTIL_WRITE_LOCK_H_
#define KELDRUN_UTIL_WRITE_LOCK_H_

struct WRITE_LOCK {
  int descriptor = -1;  // the open lock file, -1 when none is open
  bool held = false;    // true once acquire has set the lock

  WRITE_LOCK() = default;
  // Closes the descriptor, which drops the lock but leaves the file.
  ~WRITE_LOCK();
  // It owns a descriptor: not to be copied.
  WRITE_LOCK(const WRITE_LOCK&) = delete;
  WRITE_LOCK& operator=(const WRITE_LOCK&) = delete;

  // Opens `path` for writing when no descriptor is open (creating it with
  // mode 0664, less the umask) and sets a write lock over the whole file
  // without waiting. 0 when the lock is set (or the file system has no
  // locking); ERR_OPEN when the file does not open; ERR_FCNTL when the lock
  // is held elsewhere or cannot be set, keeping the descriptor open so that
  // a later acquire tries again on it.
  int acquire(const char* path);

  // Closes the descriptor and deletes the lock file with remove_file_retry
  // (which may take seconds when deletion fails; that result is ignored).
  // Always 0.
  int release(const char* path);
};

#endif  // KELDRUN_UTIL_WRITE_LOCK_H_
