// Standard error and output of the task in files of the slot directory,
// with a copy of the previous file as ".old", the crash handlers, a trace
// line writer and size-based rotation. Process-wide state; every function
// here is for the main thread (the start runs before other threads exist).
#ifndef KELDRUN_RUNTIME_DIAGNOSTICS_H_
#define KELDRUN_RUNTIME_DIAGNOSTICS_H_

// Bits of the flag word. 0x1, 0x2 and 0x4 are stored without effect.
constexpr int DIAG_SAVE_OLD_STDERR = 0x8;    // copy stderr file to .old
constexpr int DIAG_SAVE_OLD_STDOUT = 0x10;   // copy stdout file to .old
constexpr int DIAG_STDERR_APPEND = 0x20;     // append, unbuffered
constexpr int DIAG_STDOUT_APPEND = 0x40;     // append
constexpr int DIAG_STDERR_TRUNCATE = 0x80;   // emptied, unbuffered
constexpr int DIAG_STDOUT_TRUNCATE = 0x100;  // emptied
constexpr int DIAG_TRACE_TO_STDERR = 0x200;  // trace lines to stderr
constexpr int DIAG_TRACE_TO_STDOUT = 0x400;  // trace lines to stdout
constexpr int DIAG_READ_INIT_DATA = 0x1000;  // client dir, symstore, proxy
constexpr int DIAG_FILES_IN_HOME = 0x2000;   // files in $HOME/.ORVIK

constexpr double kDefaultLogLimit = 2 * 1024 * 1024;  // bytes per file

// start_diagnostics_named with DIAG_READ_INIT_DATA added and the base names
// "stdout" and "stderr"; the graphics variant uses "stdoutgfx" and
// "stderrgfx".
int start_diagnostics(int flags);
int start_graphics_diagnostics(int flags);

// Marks the module started, stores `flags`, redirects the streams as the
// flags say (files "<base>.txt" and "<base>.old" in the current directory,
// or in $HOME/.ORVIK with DIAG_FILES_IN_HOME; without HOME the current
// directory), installs the crash handlers and, with DIAG_READ_INIT_DATA,
// reads the client directory, symbol store and proxy from init_data.xml.
// 0; ERR_INVALID_PARAM (-178) when already started or for append together
// with truncate on one stream (the module then stays marked started);
// ERR_FOPEN (-108) when a stream cannot be reopened (those reopened before
// stay so).
int start_diagnostics_named(int flags, const char* stdout_base,
                            const char* stderr_base);

// Clears the started mark so that a start may run again (runtime_exit).
void finish_diagnostics();
bool diagnostics_started();

// "[<asctime-style local time>] TRACE: <message>\n" to standard error
// (DIAG_TRACE_TO_STDERR) and standard output (DIAG_TRACE_TO_STDOUT), the
// message cut to 4095 characters; each count adds to its file's byte
// counter. The count of the last output, or 0 when tracing is off.
int trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Each non-zero value (bytes) replaces its file's limit (2 MiB at first).
void set_log_size_limits(int stdout_limit, int stderr_limit);

// With DIAG_STDERR_APPEND and the stderr counter above its limit: copies
// the file to its .old path and reopens it emptied, unbuffered; then the
// same for stdout with DIAG_STDOUT_APPEND. 0, or ERR_FOPEN when the stream
// is gone or the reopen fails (the stream is then gone: nothing more is
// written to or rotated on it).
int rotate_logs();

// The flag word tested against `mask`.
bool diagnostics_flag(int mask);
// Values read from init_data.xml at the start ("" when absent).
const char* diagnostics_orvik_dir();
const char* diagnostics_symstore();
bool diagnostics_use_proxy();
const char* diagnostics_proxy_address();  // "server:port"

// The four paths ("" before a start).
const char* diagnostics_stderr_path();
const char* diagnostics_stderr_old_path();
const char* diagnostics_stdout_path();
const char* diagnostics_stdout_old_path();

#endif  // KELDRUN_RUNTIME_DIAGNOSTICS_H_
