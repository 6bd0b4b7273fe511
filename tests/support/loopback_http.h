// A port forward seen from the host: one plain HTTP request on 127.0.0.1.
#ifndef KELDRUN_TESTS_SUPPORT_LOOPBACK_HTTP_H_
#define KELDRUN_TESTS_SUPPORT_LOOPBACK_HTTP_H_

#include <string>

// One HTTP/1.0 GET of `path` on 127.0.0.1:port; the whole answer, "" when
// nothing answered.
std::string loopback_http_get(int port, const std::string& path);

#endif  // KELDRUN_TESTS_SUPPORT_LOOPBACK_HTTP_H_
