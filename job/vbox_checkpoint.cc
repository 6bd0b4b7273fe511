#include "job/vbox_checkpoint.h"

#include <cstdio>
#include <string>

#include "util/error_numbers.h"
#include "util/files.h"
#include "util/log_line.h"
#include "util/numbers.h"
#include "util/xml_reader.h"

namespace {

constexpr char kRoot[] = "vbox_checkpoint";

using KIND = STATE_FIELD_KIND;

bool read_field(XML_READER& reader, const STATE_FIELD& field,
                VBOX_CHECKPOINT& record) {
  if (field.kind == KIND::TIME) {
    return reader.read_double(field.name, record.*field.time);
  }
  return reader.read_int(field.name, record.*field.number);
}

// A time the file cannot hold: logged, and the whole file is refused.
bool time_is_refused(const char* name, double value) {
  if (is_countable(value)) return false;
  write_log_line(
      "VBOX_CHECKPOINT::parse(): %s %g is no valid time; the state file "
      "counts as damaged",
      name, value);
  return true;
}

// A port outside 1..65535 is none, as 0 is; a count is kept in its range.
void bound_number(const STATE_FIELD& field, int32_t& value) {
  if (field.kind == KIND::PORT) {
    if (value >= 0 && value <= 65535) return;
    write_log_line("VBOX_CHECKPOINT::parse(): %s %d is no port; none is used",
                   field.name, value);
    value = 0;
    return;
  }
  if (value >= 0 && value <= field.most) return;
  const int32_t bounded = value < 0 ? 0 : field.most;
  write_log_line("VBOX_CHECKPOINT::parse(): %s %d is out of range; %d is used",
                 field.name, value, bounded);
  value = bounded;
}

// 0 when the end tag was reached, else ERR_XML_PARSE.
int read_fields(FILE* f, VBOX_CHECKPOINT& record) {
  TEXT_STREAM stream;
  stream.attach_file(f);
  XML_READER reader;
  reader.attach(&stream);
  if (!reader.open_root(kRoot)) return ERR_XML_PARSE;
  while (!reader.read_token()) {
    if (reader.token_is_tag && reader.token_is("/vbox_checkpoint")) return 0;
    bool known = false;
    if (reader.token_is_tag) {
      for (const STATE_FIELD& field : kStateFields) {
        if (read_field(reader, field, record)) {
          known = true;
          break;
        }
      }
    }
    if (!known) {
      write_log_line("VBOX_CHECKPOINT::parse(): unexpected text %s",
                     reader.token);
    }
  }
  return ERR_XML_PARSE;
}

}  // namespace

int read_state_file(const char* path, VBOX_CHECKPOINT& record) {
  FILE* f = fopen_retry(path, "r");
  if (!f) return ERR_FOPEN;
  const int result = read_state_stream(f, record);
  fclose(f);
  return result;
}

int read_state_stream(FILE* f, VBOX_CHECKPOINT& record) {
  const VBOX_CHECKPOINT before = record;
  const int result = read_fields(f, record);
  // A NaN, negative or huge clock would end the job falsely or stop its
  // clock; such a file is treated like one that cannot be read. Every
  // time is checked, so that each one refused is named.
  bool refused = false;
  for (const STATE_FIELD& field : kStateFields) {
    if (field.kind != KIND::TIME) continue;
    refused = time_is_refused(field.name, record.*field.time) || refused;
  }
  if (refused) {
    record = before;
    return ERR_XML_PARSE;
  }
  for (const STATE_FIELD& field : kStateFields) {
    if (field.kind != KIND::TIME) bound_number(field, record.*field.number);
  }
  return result;
}

std::string state_file_text(const VBOX_CHECKPOINT& record) {
  std::string text = std::string("<") + kRoot + ">\n";
  for (const STATE_FIELD& field : kStateFields) {
    // Room for the longest "%f" of a double.
    char value[400];
    if (field.kind == KIND::TIME) {
      snprintf(value, sizeof(value), "%f", record.*field.time);
    } else {
      const int32_t number = record.*field.number;
      if (field.kind == KIND::COUNT && number == 0) continue;
      snprintf(value, sizeof(value), "%d", number);
    }
    text += std::string("    <") + field.name + ">" + value + "</" +
            field.name + ">\n";
  }
  return text + "</" + kRoot + ">\n";
}

int VBOX_CHECKPOINT::parse() { return read_state_file(kStateFile, *this); }

int VBOX_CHECKPOINT::save(double elapsed, double cpu) {
  elapsed_time = elapsed;
  cpu_time = cpu;
  return replace_file(kStateFile, state_file_text(*this));
}
