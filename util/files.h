// Small wrappers around the POSIX file calls, used by every part to test,
// open, copy, create and delete files in the slot directory and beside it.
// Relative paths are relative to the working directory (the slot). Results
// are 0 or a negative error number of util/error_numbers.h; none of these
// helpers prints. Two of them retry for a few seconds because the client, a
// virus scanner or the hypervisor may hold a file briefly.
#ifndef KELDRUN_UTIL_FILES_H_
#define KELDRUN_UTIL_FILES_H_

#include <dirent.h>

#include <cstddef>
#include <cstdio>
#include <string>

// The path of the last file that remove_file_retry finally failed to
// delete. Exported under this name for outside tools; the program never
// reads it. Written without a lock.
extern "C" char orvik_failed_file[4096];

// True when stat succeeds (links are followed).
bool path_exists(const char* path);
// True when lstat succeeds and the entry is a directory; a symbolic link to
// a directory is not one.
bool is_directory(const char* path);
// True when lstat succeeds and the entry is a symbolic link.
bool is_link(const char* path);

// 0 with the size in bytes (64-bit sizes, also on 32-bit builds), or
// ERR_NOT_FOUND when stat fails (`size` is then left alone).
int size_of_file(const char* path, double& size);

// fopen with a few retries on interruption, and the descriptor marked
// close-on-exec so that children do not inherit it. A reading mode on a
// missing path fails at once. A failed open pauses 0-1 s (random, through
// sleep_seconds) and retries while errno is EINTR, at most 5 times. Returns
// the file (the caller closes it) or null. Uses rand(); main thread.
FILE* fopen_retry(const char* path, const char* mode);

// open(2) with `flags` plus O_NONBLOCK (so a FIFO never waits for its
// other end) and O_CLOEXEC, new files with mode 0666 less the umask; the
// stream (fdopen with `mode`) only when the file opened is a regular file,
// else null. The caller closes it.
FILE* open_regular_file(const char* path, int flags, const char* mode);

// Opens `path` for reading, close-on-exec, only when it is a regular file
// (following links): a FIFO or a device is never opened in a way that could
// block. Null when it cannot be opened, with `error` (when given) set to the
// errno value, EISDIR for a directory or EINVAL for any other kind.
FILE* open_regular_for_reading(const char* path, int* error = nullptr);

// Copies the bytes of `source` into `destination` (created or truncated;
// ownership and permissions are not copied). The destination is never
// reached through a symbolic link and must be a regular file once open.
// 0, ERR_FOPEN when either file does not open (also for a link, FIFO or
// device as destination), or ERR_FWRITE when the destination takes fewer
// bytes than given or fails to flush on close.
int copy_file_contents(const char* source, const char* destination);

// Writes `text` to "<path>.tmp", flushes it to disk and renames it over
// `path`, so that `path` is the old file or the new one, whole, whatever
// happens meanwhile. 0; ERR_FOPEN when the temporary file cannot be
// created, ERR_WRITE when writing, flushing, closing or the rename fails
// (`path` is then untouched and the temporary file removed).
int replace_file(const char* path, const std::string& text);

// 0 when `path` is a directory already; otherwise creates it with exactly
// the permissions 0771 whatever the umask. ERR_MKDIR when mkdir fails (so
// also for a symbolic link to a directory). Changes the process umask for
// the moment of the call.
int make_directory(const char* path);

// Deletes `path`: 0 when it is gone (or never existed). When the first
// unlink fails, retries after random pauses of 0-2 s for 5 seconds of
// now_seconds, then copies the path into orvik_failed_file and returns
// ERR_UNLINK. Uses rand(); main thread.
int remove_file_retry(const char* path);

// Reads the file into `out` (cleared first), up to its first NUL byte.
// With `max` not 0 and the file larger, only `max` bytes are read: the last
// ones when `tail` is set, else the first. 0, ERR_NOT_FOUND (stat failed),
// ERR_FOPEN or ERR_MALLOC.
int load_file_text(const char* path, std::string& out, size_t max = 0,
                   bool tail = false);

// The working directory, plus "/" and `name` when `name` is not empty, into
// `out` of 4096 bytes (cut to fit; "" when getcwd fails).
void absolute_path_of(const char* name, char* out);

// A directory listing: an open directory stream, null when opening failed.
using DIRECTORY_LISTING = DIR*;

// Opens `path` for listing, stores the stream in `listing` and returns it
// (null on failure). The caller closes it with close_listing.
DIRECTORY_LISTING open_listing(const char* path, DIRECTORY_LISTING& listing);
// True with the next name that does not begin with '.' (so ".", ".." and
// hidden files are skipped), in the directory's own order; false at the end
// or for a null listing.
bool next_listing_entry(DIRECTORY_LISTING listing, std::string& name);
// Closes a non-null listing and sets it to null.
void close_listing(DIRECTORY_LISTING& listing);

#endif  // KELDRUN_UTIL_FILES_H_
