// The message texts of the program's error numbers (and of the client
// framework's, which share the vocabulary).
#ifndef KELDRUN_RUNTIME_ERROR_MESSAGE_H_
#define KELDRUN_RUNTIME_ERROR_MESSAGE_H_

// The message of `number`: a fixed text for 0, for -100 .. -240 (except the
// gaps -141, -142, -177, -221, -228, -233, -234) and for the HTTP codes 404,
// 407, 416, 417 and 500 .. 504. Any other number gives "Error <number>" in
// one static buffer that the next such call overwrites, so the caller prints
// or copies it first (main thread). Never null.
const char* error_message(int number);

#endif  // KELDRUN_RUNTIME_ERROR_MESSAGE_H_
