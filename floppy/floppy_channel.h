// The host side of the floppy channel: a 28672-byte image file that host and
// guest use as a two-way mailbox. Layout:
//   0 ..14334  host-to-guest text, NUL-terminated, the rest zero
//   14335..28669  guest-to-host text, NUL-terminated, the rest zero
//   28670  host-to-guest flag (1 = message waiting; the guest clears it)
//   28671  guest-to-host flag (1 = message waiting; the host clears it)
// No locking: each side overwrites its own half and sets or clears flags.
// The channel never prints. Main thread only.
#ifndef KELDRUN_FLOPPY_FLOPPY_CHANNEL_H_
#define KELDRUN_FLOPPY_FLOPPY_CHANNEL_H_

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace floppy {

// The channel's own error codes (not those of util/error_numbers.h).
constexpr int FLOPPY_ERR_STREAM = -1;     // stream in a bad state in a transfer
constexpr int FLOPPY_ERR_CREATE = -3;     // the image file cannot be created
constexpr int FLOPPY_ERR_NOT_READY = -4;  // the channel is not usable

constexpr off_t kFloppyImageSize = 28672;
constexpr off_t kFloppyAreaSize = 14335;

// Owned by the VM controller, created only when the job enables the
// channel. After the first error it stays unusable for good: every later
// operation fails with FLOPPY_ERR_NOT_READY and the error text grows.
class FLOPPY_CHANNEL {
 public:
  // Creates (or truncates) the image at `path` and fills it with zeros. On
  // failure the error code and text are set; check with is_usable.
  explicit FLOPPY_CHANNEL(const char* path);
  virtual ~FLOPPY_CHANNEL();  // closes the image
  FLOPPY_CHANNEL(const FLOPPY_CHANNEL&) = delete;
  FLOPPY_CHANNEL& operator=(const FLOPPY_CHANNEL&) = delete;

  // True while no error has been recorded and the stream has no error.
  bool is_usable() const;

  // Writes the first 14334 bytes of `text` (cut there; the area always
  // ends in a NUL) into the outgoing half and raises the outgoing flag,
  // whether or not the guest took the previous message. Returns the number
  // of bytes stored, or FLOPPY_ERR_NOT_READY / FLOPPY_ERR_STREAM.
  int put_message(const std::string& text);

  // Reads the incoming half (flag set or not) into `out`, up to its first
  // NUL or all 14335 bytes, and clears the incoming flag; the area is left
  // as it is, so a second read returns the same text. Returns the length,
  // or FLOPPY_ERR_NOT_READY / FLOPPY_ERR_STREAM (`out` unchanged).
  int get_message(std::string& out);

  // Fills the whole image with zeros; 0 or FLOPPY_ERR_NOT_READY.
  int clear_image();

  // Sets error_code to `code` and puts `text` in front of the error text:
  // "text" when it was empty, else "text (previous text)". Returns `code`.
  int record_error(int code, const char* text);

  off_t incoming_offset = kFloppyAreaSize;               // guest-to-host text
  off_t incoming_size = kFloppyAreaSize;                 // bytes of that area
  off_t outgoing_offset = 0;                             // host-to-guest text
  off_t outgoing_size = kFloppyAreaSize;                 // bytes of that area
  off_t incoming_flag_offset = 2 * kFloppyAreaSize + 1;  // byte 28671
  off_t outgoing_flag_offset = 2 * kFloppyAreaSize;      // byte 28670
  int error_code = 0;      // 0 while no error has occurred
  std::string error_text;  // newest message first, older ones in brackets
  FILE* stream = nullptr;  // the open image (read and write), owned
  off_t image_size = kFloppyImageSize;  // bytes of the whole image

 private:
  bool stream_good() const;
  int write_flag(off_t offset, int value);
};

}  // namespace floppy

#endif  // KELDRUN_FLOPPY_FLOPPY_CHANNEL_H_
