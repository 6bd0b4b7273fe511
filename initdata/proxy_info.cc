#include "initdata/proxy_info.h"

#include "initdata/record_io.h"
#include "util/xml_reader.h"

namespace {

constexpr char kField[] = "    ";

// The elements read, in the client's order (see record_io.h for the
// members of `f`).
template <typename RECORD, typename FIELDS>
void proxy_fields(RECORD& p, FIELDS& f) {
  f.set_flag("use_http_proxy", p.use_http_proxy);
  f.set_flag("use_socks_proxy", p.use_socks_proxy);
  f.set_flag("use_http_auth", p.use_http_auth);
  f.text("socks_server_name", p.socks_server_name);
  f.integer("socks_server_port", p.socks_server_port);
  f.text("http_server_name", p.http_server_name);
  f.integer("http_server_port", p.http_server_port);
  f.encoded("socks5_user_name", p.socks5_user_name);
  f.encoded("socks5_user_passwd", p.socks5_user_passwd);
  f.encoded("http_user_name", p.http_user_name);
  f.encoded("http_user_passwd", p.http_user_passwd);
  f.text("no_proxy", p.no_proxy);
}

}  // namespace

void PROXY_INFO::clear() { *this = PROXY_INFO(); }

int PROXY_INFO::parse(XML_READER& reader) {
  return parse_children(reader, "/proxy_info", "PROXY_INFO::parse", [&] {
    FIELD_READER f(reader);
    proxy_fields(*this, f);
    return f.taken;
  });
}

void PROXY_INFO::write(TEXT_STREAM& out) const {
  out.print("<proxy_info>\n");
  FIELD_WRITER f(out, kField);
  proxy_fields(*this, f);
  if (autodetect_server_name[0]) {
    put_int(out, kField, "autodetect_protocol", autodetect_protocol);
    put_text(out, kField, "autodetect_server_name", autodetect_server_name);
    put_int(out, kField, "autodetect_port", autodetect_port);
  }
  out.print("</proxy_info>\n");
}
