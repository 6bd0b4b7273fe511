// The error numbers that the program's own code returns. Every other number
// of the vocabulary only appears through error_message() (runtime/).
#ifndef KELDRUN_UTIL_ERROR_NUMBERS_H_
#define KELDRUN_UTIL_ERROR_NUMBERS_H_

constexpr int ERR_MALLOC = -101;         // out of memory
constexpr int ERR_WRITE = -103;          // a write to a file or pipe failed
constexpr int ERR_FWRITE = -105;         // short write while copying
constexpr int ERR_FOPEN = -108;          // a file failed to open
constexpr int ERR_UNLINK = -110;         // a file failed to be deleted
constexpr int ERR_XML_PARSE = -112;      // an XML file failed to parse
constexpr int ERR_NULL_POINTER = -116;   // a required argument was null
constexpr int ERR_OPEN = -121;           // a lock file failed to open
constexpr int ERR_SHMGET = -144;         // shared memory not created
constexpr int ERR_SHMAT = -146;          // shared memory not attached
constexpr int ERR_FORK = -147;           // fork failed
constexpr int ERR_EXEC = -148;           // a program failed to start
constexpr int ERR_NOT_EXITED = -149;     // a process did not exit
constexpr int ERR_SOCKET = -153;         // socket failed
constexpr int ERR_FCNTL = -154;          // a lock is held elsewhere
constexpr int ERR_NOT_FOUND = -161;      // something looked up is absent
constexpr int ERR_KILL = -164;           // kill failed
constexpr int ERR_INVALID_PARAM = -178;  // an invalid parameter
constexpr int ERR_SIGNAL_OP = -179;      // a signal operation failed
constexpr int ERR_BIND = -180;           // bind failed
constexpr int ERR_TIMEOUT = -182;        // an operation timed out
constexpr int ERR_MKDIR = -192;          // mkdir failed
constexpr int ERR_RETRY = -199;          // not now; try again later

#endif  // KELDRUN_UTIL_ERROR_NUMBERS_H_
