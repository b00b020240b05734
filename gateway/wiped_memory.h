// Freed memory of the gateway is overwritten before it goes back to the
// allocator, so that passwords that passed through requests, the ORB's
// buffers and the XML parser do not stay behind in the process (and in a
// core of it). The C++ allocation functions of the gateway program are
// replaced (wiped_memory.cc); libxml2 gets its own functions here.
#ifndef LM_GATEWAY_WIPED_MEMORY_H_
#define LM_GATEWAY_WIPED_MEMORY_H_

namespace lm::gateway {

// Makes libxml2 wipe what it frees; call before xmlInitParser.
void WipeLibxml2Memory();

}  // namespace lm::gateway

#endif  // LM_GATEWAY_WIPED_MEMORY_H_
