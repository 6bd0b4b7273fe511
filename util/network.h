// Choosing free host TCP ports for the VM's port forwards and its remote
// desktop when the job does not fix them.
#ifndef KELDRUN_UTIL_NETWORK_H_
#define KELDRUN_UTIL_NETWORK_H_

// Creates an IPv4 stream socket marked close-on-exec into `fd` (the caller
// closes it). 0; ERR_SOCKET when socket fails, after perror with the
// prefix "<format_date_time(now)> socket()"; ERR_FCNTL when close-on-exec
// cannot be set, with the descriptor handed back open.
int open_tcp_socket(int& fd);

// Lets the system choose a free port on 127.0.0.1 (on every interface when
// `any` is set) and stores it in `port`. The socket is closed again before
// returning, so nothing reserves the port. 0; ERR_SOCKET or ERR_FCNTL from
// open_tcp_socket; ERR_BIND when bind fails; the positive errno value when
// getsockname fails. No descriptor stays open on any path.
int pick_free_port(bool any, int& port);

#endif  // KELDRUN_UTIL_NETWORK_H_
