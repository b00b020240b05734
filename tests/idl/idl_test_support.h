// What the tests of the generated gateway code share: the ORB, initialised
// exactly as the module initialises it, and the bytes of a CDR memory stream.
#ifndef LM_TESTS_IDL_IDL_TEST_SUPPORT_H_
#define LM_TESTS_IDL_IDL_TEST_SUPPORT_H_

#include <omniORB4/CORBA.h>

#include <string>
#include <string_view>

namespace lm::test {

// The process's ORB: argument count 0, no argument vector, ORB id "" and
// useTypeCodeIndirections=0. Created before the first test by the test
// program's main (idl_test_main.cc), destroyed after the last one.
CORBA::ORB_ptr TheOrb();

// A memory stream whose padding bytes are zero, so that what it holds can be
// compared byte for byte (CDR leaves the value of padding open).
class ZeroedStream : public cdrMemoryStream {
 public:
  ZeroedStream() : cdrMemoryStream(CORBA::ULong{0}, true) {}
};

// The bytes written to a stream so far.
std::string BytesOf(const cdrMemoryStream& stream);

// A stream to read the given bytes from, in this host's byte order. The
// stream copies the bytes.
void FillStream(cdrMemoryStream& stream, std::string_view bytes);

// An octet sequence holding a copy of the text's bytes, without a NUL.
template <typename Seq>
Seq SeqOf(std::string_view text) {
  Seq seq(static_cast<CORBA::ULong>(text.size()));
  seq.length(static_cast<CORBA::ULong>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) {
    seq[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(text[i]);
  }
  return seq;
}

// The bytes of an octet sequence as text.
template <typename Seq>
std::string TextOf(const Seq& seq) {
  return std::string(reinterpret_cast<const char*>(seq.get_buffer()),
                     seq.length());
}

}  // namespace lm::test

#endif  // LM_TESTS_IDL_IDL_TEST_SUPPORT_H_
