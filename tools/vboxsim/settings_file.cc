/*
 * Turns a machine record into an XML document and back. The record travels as the lines of
 * serialize_vm, each wrapped in a Line element, and its attached media as Medium elements. Reading
 * goes line by line and takes up just these two kinds of element, so each must stand on a line of
 * its own; the attributes of Machine are written but not read back.
 */
#include "tools/vboxsim/settings_file.h"

#include "tools/simshared/xml_text.h"
#include "tools/vboxsim/text_util.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

// Value of attribute `name` in one XML line, unescaped; "" if absent.
std::string attribute(const std::string& line, const std::string& name) {
  // The leading space keeps a name from matching the tail of a longer one, as uuid would in xuuid.
  std::string key = " " + name + "=\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = line.find('"', at);
  if (end == std::string::npos) return "";
  return simshared::xml_unescape(line.substr(at, end - at));
}

}  // namespace

std::string settings_file_text(const VM_RECORD& vm, const REGISTRY& reg) {
  VM_RECORD stored = vm;
  // A settings file keeps only whether a saved state exists.
  VM_STATE known = VM_STATE::kPoweredOff;
  // A state that does not parse is stored as it stands.
  if (parse_vm_state(stored.state, &known)) {
    stored.state =
        vm_state_has_saved_state(stored.state) ? "saved" : "poweroff";
  }
  // Cleared in the copy, so a change in these fields alone leaves the text the same.
  stored.vm_pid = 0;
  stored.guest_pid = 0;
  stored.backend.clear();
  stored.start_time = 0;
  stored.locked_until = 0;
  stored.rx_bytes = 0;
  stored.tx_bytes = 0;
  stored.session_type.clear();
  stored.state_time = 0;
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<VirtualBox xmlns=\"http://www.virtualbox.org/\" "
      "version=\"1.19-linux\">\n";
  text += "  <Machine uuid=\"{" + simshared::xml_escape(vm.uuid) +
          "}\" name=\"" + simshared::xml_escape(vm.name) + "\" OSType=\"" +
          simshared::xml_escape(vm.ostype) +
          "\" snapshotFolder=\"Snapshots\">\n";
  text += "    <MediaRegistry>\n";
  for (const auto& a : vm.attachments) {
    for (const auto& m : reg.media) {
      // An attachment that matches no medium record adds no element, and a medium attached twice
      // is listed twice.
      if (m.uuid != a.medium_uuid) continue;
      text += "      <Medium uuid=\"{" + simshared::xml_escape(m.uuid) +
              "}\" location=\"" + simshared::xml_escape(m.path) + "\" type=\"" +
              simshared::xml_escape(m.type) + "\" format=\"" +
              simshared::xml_escape(m.format) + "\"/>\n";
    }
  }
  text += "    </MediaRegistry>\n    <Settings>\n";
  for (const auto& line : split_lines(serialize_vm(stored))) {
    text += "      <Line text=\"" + simshared::xml_escape(line) + "\"/>\n";
  }
  text += "    </Settings>\n  </Machine>\n</VirtualBox>\n";
  return text;
}

int parse_settings_file(const std::string& text, VM_RECORD* vm,
                        std::vector<MEDIUM_RECORD>* media) {
  if (text.find("<VirtualBox") == std::string::npos) return -1;
  std::vector<std::string> lines;
  for (const auto& raw : split_lines(text)) {
    std::string line = trim(raw);
    if (starts_with(line, "<Line ")) {
      lines.push_back(attribute(line, "text"));
    } else if (starts_with(line, "<Medium ")) {
      MEDIUM_RECORD m;
      m.uuid = attribute(line, "uuid");
      // 38 characters are a 36-character UUID with its two braces, which the registry's records go
      // without; other lengths are kept unchanged.
      if (m.uuid.size() == 38) m.uuid = m.uuid.substr(1, 36);
      m.path = attribute(line, "location");
      m.type = attribute(line, "type");
      m.format = attribute(line, "format");
      media->push_back(m);
    }
  }
  VM_RECORD parsed;
  // Parsed into a local record, so *vm is untouched on failure, while media found by then stay
  // appended to *media.
  if (parse_vm_lines(lines, &parsed) != 0) return -1;
  *vm = parsed;
  return 0;
}

}  // namespace vboxsim
