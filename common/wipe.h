// Wiping secrets: the one way the module, the ODBC driver and the gateway
// overwrite a password's bytes before the memory that held them is given
// back or used again. explicit_bzero() is used, so that the compiler keeps
// the overwrite even when nothing reads the memory after it. Thread-safe as
// far as the memory wiped is the caller's alone.
#ifndef LM_COMMON_WIPE_H_
#define LM_COMMON_WIPE_H_

#include <cstddef>
#include <string>

namespace lm {

// Overwrites size bytes at bytes with zeros; nothing for a null pointer or
// a size of 0.
void WipeBytes(void* bytes, size_t size);

// Overwrites every byte of *text with zeros and leaves it empty; its
// buffer stays allocated (to be released or reused by the caller).
void WipeString(std::string* text);

}  // namespace lm

#endif  // LM_COMMON_WIPE_H_
