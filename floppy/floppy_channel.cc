#include "floppy/floppy_channel.h"

#include <algorithm>
#include <vector>

#include "util/files.h"

namespace floppy {

namespace {

const char* const NOT_READY = "Stream is not ready!";

}  // namespace

FLOPPY_CHANNEL::FLOPPY_CHANNEL(const char* path) {
  // Close-on-exec: the image stays open for the whole run while VBoxManage
  // and the service it starts come and go.
  stream = fopen_retry(path, "w+b");
  if (!stream) {
    record_error(FLOPPY_ERR_CREATE, "Error while creating floppy I/O file!");
    return;
  }
  clear_image();
}

FLOPPY_CHANNEL::~FLOPPY_CHANNEL() {
  if (stream) fclose(stream);
}

bool FLOPPY_CHANNEL::stream_good() const { return stream && !ferror(stream); }

bool FLOPPY_CHANNEL::is_usable() const {
  return error_code == 0 && stream_good();
}

int FLOPPY_CHANNEL::record_error(int code, const char* text) {
  error_code = code;
  if (error_text.empty()) {
    error_text = text;
  } else {
    error_text = std::string(text) + " (" + error_text + ")";
  }
  return code;
}

int FLOPPY_CHANNEL::write_flag(off_t offset, int value) {
  if (fseeko(stream, offset, SEEK_SET) != 0) return -1;
  fputc(value, stream);
  return fflush(stream);
}

int FLOPPY_CHANNEL::clear_image() {
  if (!is_usable()) return record_error(FLOPPY_ERR_NOT_READY, NOT_READY);
  std::vector<char> zeros(static_cast<size_t>(image_size), 0);
  // A failure here leaves the stream's error flag set, so the channel
  // reports itself unusable.
  if (fseeko(stream, 0, SEEK_SET) == 0 &&
      fwrite(zeros.data(), 1, zeros.size(), stream) == zeros.size()) {
    // The controller attaches the image right away; it must be whole.
    fflush(stream);
  }
  return 0;
}

int FLOPPY_CHANNEL::put_message(const std::string& text) {
  std::vector<char> area(static_cast<size_t>(outgoing_size), 0);
  if (!is_usable()) return record_error(FLOPPY_ERR_NOT_READY, NOT_READY);
  size_t copied = std::min(text.size(), area.size() - 1);
  std::copy(text.begin(), text.begin() + copied, area.begin());
  const char* bad = "I/O Stream reported no-good state while sending!";
  if (!stream_good()) return record_error(FLOPPY_ERR_STREAM, bad);
  bool written = fseeko(stream, outgoing_offset, SEEK_SET) == 0 &&
                 fwrite(area.data(), 1, area.size(), stream) == area.size();
  if (!written || !stream_good()) {
    return record_error(FLOPPY_ERR_STREAM, bad);
  }
  write_flag(outgoing_flag_offset, 1);
  return static_cast<int>(copied);
}

int FLOPPY_CHANNEL::get_message(std::string& out) {
  if (!is_usable()) return record_error(FLOPPY_ERR_NOT_READY, NOT_READY);
  if (!stream_good()) {
    return record_error(FLOPPY_ERR_STREAM,
                        "I/O Stream reported no-good state while receiving!");
  }
  std::vector<char> area(static_cast<size_t>(incoming_size), 0);
  // The seek also drops whatever was buffered, so the guest's latest
  // bytes are read.
  if (fseeko(stream, incoming_offset, SEEK_SET) == 0) {
    // A short read (an image cut by someone else) leaves zeros; a read
    // error stays on the stream and makes the channel unusable.
    size_t got = fread(area.data(), 1, area.size(), stream);
    static_cast<void>(got);
  }
  write_flag(incoming_flag_offset, 0);
  out.assign(area.data(),
             std::find(area.begin(), area.end(), '\0') - area.begin());
  return static_cast<int>(out.size());
}

}  // namespace floppy
