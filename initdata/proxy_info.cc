/*
 * Reads and writes the proxy settings element through the shared record helpers. The reader and
 * the writer handle the same elements except the autodetect ones, which only the writer knows, so
 * their fields keep through parse whatever they held before. Elements missing from the input also
 * leave their fields alone, so a reused object needs clear first to get the defaults.
 */
#include "initdata/proxy_info.h"

#include "initdata/record_io.h"
#include "util/xml_reader.h"

namespace {

constexpr char kField[] = "    ";

}  // namespace

void PROXY_INFO::clear() { *this = PROXY_INFO(); }

int PROXY_INFO::parse(XML_READER& reader) {
  return parse_children(reader, "/proxy_info", "PROXY_INFO::parse", [&] {
    return reader.read_flag("use_http_proxy", use_http_proxy) ||
           reader.read_flag("use_socks_proxy", use_socks_proxy) ||
           reader.read_flag("use_http_auth", use_http_auth) ||
           reader.read_text("socks_server_name", socks_server_name,
                            sizeof(socks_server_name)) ||
           reader.read_int("socks_server_port", socks_server_port) ||
           reader.read_text("http_server_name", http_server_name,
                            sizeof(http_server_name)) ||
           reader.read_int("http_server_port", http_server_port) ||
           reader.read_text("socks5_user_name", socks5_user_name,
                            sizeof(socks5_user_name)) ||
           reader.read_text("socks5_user_passwd", socks5_user_passwd,
                            sizeof(socks5_user_passwd)) ||
           reader.read_text("http_user_name", http_user_name,
                            sizeof(http_user_name)) ||
           reader.read_text("http_user_passwd", http_user_passwd,
                            sizeof(http_user_passwd)) ||
           reader.read_text("no_proxy", no_proxy, sizeof(no_proxy));
  });
}

void PROXY_INFO::write(TEXT_STREAM& out) const {
  out.print("<proxy_info>\n");
  // A false flag writes nothing at all, so it reads back as false only into an object whose flag
  // was already false, such as a cleared one.
  if (use_http_proxy) out.print("%s<use_http_proxy/>\n", kField);
  if (use_socks_proxy) out.print("%s<use_socks_proxy/>\n", kField);
  if (use_http_auth) out.print("%s<use_http_auth/>\n", kField);
  put_text(out, kField, "socks_server_name", socks_server_name);
  put_int(out, kField, "socks_server_port", socks_server_port);
  put_text(out, kField, "http_server_name", http_server_name);
  put_int(out, kField, "http_server_port", http_server_port);
  // User names and passwords may contain markup characters: a password such as a<b, written
  // verbatim, would start a tag in the middle of its value.
  put_encoded(out, kField, "socks5_user_name", socks5_user_name);
  put_encoded(out, kField, "socks5_user_passwd", socks5_user_passwd);
  put_encoded(out, kField, "http_user_name", http_user_name);
  put_encoded(out, kField, "http_user_passwd", http_user_passwd);
  put_text(out, kField, "no_proxy", no_proxy);
  // The server name decides for all three elements; while it is empty, even a changed
  // autodetect_port is not written.
  if (autodetect_server_name[0]) {
    put_int(out, kField, "autodetect_protocol", autodetect_protocol);
    put_text(out, kField, "autodetect_server_name", autodetect_server_name);
    put_int(out, kField, "autodetect_port", autodetect_port);
  }
  out.print("</proxy_info>\n");
}
