// The client's proxy settings, element <proxy_info>.
#ifndef KELDRUN_INITDATA_PROXY_INFO_H_
#define KELDRUN_INITDATA_PROXY_INFO_H_

#include <cstdint>

struct TEXT_STREAM;
struct XML_READER;

struct PROXY_INFO {
  bool use_http_proxy = false;
  bool use_socks_proxy = false;
  bool use_http_auth = false;
  char socks_server_name[256] = {0};
  int32_t socks_server_port = 80;
  char http_server_name[256] = {0};
  int32_t http_server_port = 80;
  char socks5_user_name[256] = {0};
  char socks5_user_passwd[256] = {0};
  char http_user_name[256] = {0};
  char http_user_passwd[256] = {0};
  char no_proxy[256] = {0};                // hosts reached directly
  int32_t autodetect_protocol = 0;         // written, never read
  char autodetect_server_name[256] = {0};  // written, never read
  int32_t autodetect_port = 80;            // written, never read

  // Flags off, texts empty, ports 80, protocol 0.
  void clear();
  // Reads a <proxy_info> body through its end tag; the autodetect elements
  // are passed over. 0, or -112 when the input ends first.
  int parse(XML_READER& reader);
  // Writes the whole element: set flags as empty elements, user names and
  // passwords encoded, the autodetect settings only when
  // autodetect_server_name is set.
  void write(TEXT_STREAM& out) const;
};

#endif  // KELDRUN_INITDATA_PROXY_INFO_H_
