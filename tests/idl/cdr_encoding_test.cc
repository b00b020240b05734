// CDR encoding and decoding of the gateway's data types through the
// generated operators and omniORB's memory stream (native byte order: this
// host is little-endian, so every ulong below is written low byte first).
#include <gtest/gtest.h>

#include <string>

#include "LmCorbaServiceGateway.hh"
#include "tests/idl/idl_test_support.h"

namespace lm::test {
namespace {

using namespace std::string_literals;

template <typename T>
std::string Encode(const T& value) {
  ZeroedStream stream;
  value >>= stream;
  return BytesOf(stream);
}

// Decodes bytes into target with the generated operator; true when every
// byte was used.
template <typename T>
bool DecodeInto(T& target, const std::string& bytes) {
  cdrMemoryStream stream;
  FillStream(stream, bytes);
  target <<= stream;
  return !stream.checkInputOverrun(1, 1);
}

LmStringValue_u TextValue(const char* text) {
  LmStringValue_u value;
  value.string_value(SeqOf<LmString_t>(text));
  return value;
}

LmMimeType_s MimeType(const char* type, const char* subtype,
                      const char* parameters) {
  LmMimeType_s mime;
  mime.type = SeqOf<LmString_t>(type);
  mime.subtype = SeqOf<LmString_t>(subtype);
  mime.parameters = SeqOf<LmString_t>(parameters);
  return mime;
}

LmPropertySet_s PropertySet(const char* file_name,
                            const char* original_file_name) {
  LmPropertySet_s set;
  set.file_name = SeqOf<LmString_t>(file_name);
  set.original_file_name = SeqOf<LmString_t>(original_file_name);
  return set;
}

// The arguments of invokeMethod, marshalled in the order and the way the
// generated stub marshals them into a request body.
std::string InvokeMethodBody(const char* service, const char* method,
                             const char* document) {
  ZeroedStream stream;
  stream.marshalString(service, 0);
  stream.marshalString(method, 0);
  SeqOf<LmByteSeq_t>(document) >>= stream;
  return BytesOf(stream);
}

struct EncodingCase {
  const char* name;
  std::string encoded;
  std::string expected;
};

TEST(CdrEncoding, WritesTheWorkedExamplesByteForByte) {
  LmStringValue_u no_text;
  no_text._default();
  const EncodingCase cases[] = {
      {"default union", Encode(LmStringValue_u()), "\x00"s},
      {"union set to FALSE", Encode(no_text), "\x00"s},
      {"union with three letters", Encode(TextValue("abc")),
       "\x01\x00\x00\x00"
       "\x03\x00\x00\x00"
       "abc"s},
      {"mime type text/xml without parameters",
       Encode(MimeType("text", "xml", "")),
       "\x04\x00\x00\x00"
       "text"
       "\x03\x00\x00\x00"
       "xml"
       "\x00"
       "\x00\x00\x00\x00"s},
      {"property set with two five-letter names",
       Encode(PropertySet("a.txt", "b.txt")),
       "\x05\x00\x00\x00"
       "a.txt"
       "\x00\x00\x00"
       "\x05\x00\x00\x00"
       "b.txt"s},
      {"empty buffer sequence", Encode(LmBufferSeq_t()), "\x00\x00\x00\x00"s},
      {"empty byte sequence", Encode(LmByteSeq_t()), "\x00\x00\x00\x00"s},
      {"invokeMethod body with a six-byte document",
       InvokeMethodBody("KOLTServer", "shutdown", "<doc/>"),
       "\x0b\x00\x00\x00"
       "KOLTServer\x00"
       "\x00"
       "\x09\x00\x00\x00"
       "shutdown\x00"
       "\x00\x00\x00"
       "\x06\x00\x00\x00"
       "<doc/>"s},
      {"invokeMethod body with an empty document",
       InvokeMethodBody("KOLTServer", "shutdown", ""),
       "\x0b\x00\x00\x00"
       "KOLTServer\x00"
       "\x00"
       "\x09\x00\x00\x00"
       "shutdown\x00"
       "\x00\x00\x00"
       "\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encoded, c.expected);
  }
  EXPECT_EQ(cases[2].encoded.size(), 11u);
  EXPECT_EQ(cases[3].encoded.size(), 20u);
  EXPECT_EQ(cases[4].encoded.size(), 21u);
  EXPECT_EQ(cases[7].encoded.size(), 36u + 6u);
  EXPECT_EQ(cases[8].encoded.size(), 36u);
}

TEST(CdrEncoding, DocumentBytesAboveAsciiAreWrittenUnchanged) {
  EXPECT_EQ(Encode(SeqOf<LmByteSeq_t>("\xe4\xf6\xfc\xff")),
            "\x04\x00\x00\x00"
            "\xe4\xf6\xfc\xff"s);
}

TEST(CdrDecoding, ReadsTheWorkedExamplesBack) {
  LmStringValue_u value;
  ASSERT_TRUE(DecodeInto(value,
                         "\x01\x00\x00\x00"
                         "\x03\x00\x00\x00"
                         "abc"s));
  ASSERT_TRUE(value._d());
  EXPECT_EQ(TextOf(value.string_value()), "abc");

  LmMimeType_s mime;
  ASSERT_TRUE(DecodeInto(mime, Encode(MimeType("text", "xml", ""))));
  EXPECT_EQ(TextOf(mime.type), "text");
  EXPECT_EQ(TextOf(mime.subtype), "xml");
  EXPECT_EQ(mime.parameters.length(), 0u);

  LmPropertySet_s set;
  ASSERT_TRUE(DecodeInto(set, Encode(PropertySet("a.txt", "b.txt"))));
  EXPECT_EQ(TextOf(set.file_name), "a.txt");
  EXPECT_EQ(TextOf(set.original_file_name), "b.txt");
}

TEST(CdrDecoding, EmptyBufferSequenceReadsBackAsLengthZero) {
  LmBufferSeq_t seq = SeqOf<LmBufferSeq_t>("old");
  ASSERT_TRUE(DecodeInto(seq, "\x00\x00\x00\x00"s));
  EXPECT_EQ(seq.length(), 0u);
}

TEST(CdrDecoding, DiscriminatorZeroLeavesAUnionWithoutItsText) {
  LmStringValue_u value = TextValue("abc");
  ASSERT_TRUE(DecodeInto(value, "\x00"s));
  EXPECT_FALSE(value._d());
  EXPECT_EQ(Encode(value), "\x00"s);
}

// ---- Error paths ----------------------------------------------------------
// omniORB's generated and library operators report a failed decoding by
// raising CORBA::MARSHAL from the stream, never by returning false.

template <typename Seq>
void ExpectOversizedCountRefused() {
  Seq fresh;
  Seq holding = SeqOf<Seq>("abc");
  for (Seq* target : {&fresh, &holding}) {
    const CORBA::ULong max_before = target->maximum();
    const std::string text_before = TextOf(*target);
    try {
      DecodeInto(*target,
                 "\xff\xff\xff\xff"
                 "x"s);
      ADD_FAILURE() << "an oversized count was accepted";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(e.minor(), omni::MARSHAL_SequenceIsTooLong);
    }
    // The count is checked against the bytes left before the sequence is
    // resized: nothing was allocated and the target is as it was.
    EXPECT_EQ(target->maximum(), max_before);
    EXPECT_EQ(TextOf(*target), text_before);
  }
}

TEST(CdrDecodingErrors,
     CountLargerThanTheRestRaisesMarshalAndAllocatesNothing) {
  {
    SCOPED_TRACE("LmByteSeq_t");
    ExpectOversizedCountRefused<LmByteSeq_t>();
  }
  {
    SCOPED_TRACE("LmBufferSeq_t");
    ExpectOversizedCountRefused<LmBufferSeq_t>();
  }
  {
    SCOPED_TRACE("count one past the end");
    LmByteSeq_t seq;
    EXPECT_THROW(DecodeInto(seq,
                            "\x04\x00\x00\x00"
                            "abc"s),
                 CORBA::MARSHAL);
    EXPECT_EQ(seq.maximum(), 0u);
  }
}

TEST(CdrDecodingErrors, CountCutShortRaisesMarshal) {
  LmByteSeq_t seq;
  try {
    DecodeInto(seq, "\x03\x00"s);
    ADD_FAILURE() << "a two-byte count was accepted";
  } catch (const CORBA::MARSHAL& e) {
    EXPECT_EQ(e.minor(), omni::MARSHAL_PassEndOfMessage);
  }
  EXPECT_EQ(seq.length(), 0u);
}

TEST(CdrDecodingErrors, StructStopsAtTheFirstMemberThatFails) {
  LmMimeType_s mime = MimeType("old", "old", "old");
  EXPECT_THROW(DecodeInto(mime,
                          "\x04\x00\x00\x00"
                          "text"
                          "\xff\xff\xff\xff"s),
               CORBA::MARSHAL);
  // Members before the failing one are already replaced; the rest keep
  // their values.
  EXPECT_EQ(TextOf(mime.type), "text");
  EXPECT_EQ(TextOf(mime.subtype), "old");
  EXPECT_EQ(TextOf(mime.parameters), "old");
}

// The generated union decoder discards the current member before it reads
// the discriminator, so a decoding that fails part-way does not keep the
// union's previous state: the old text is gone, the discriminator reads
// TRUE, and the new, partly filled member is held in a state the union's
// destructor no longer frees. Nothing in the module decodes unions; this
// records omniORB's behaviour.
TEST(CdrDecodingErrors, UnionCutShortRaisesMarshalAndHasDiscardedItsText) {
  LmStringValue_u value = TextValue("abc");
  EXPECT_THROW(DecodeInto(value,
                          "\x01\x00\x00\x00"
                          "\x05\x00\x00\x00"
                          "x"s),
               CORBA::MARSHAL);
  EXPECT_TRUE(value._d());
  EXPECT_EQ(value.string_value().length(), 0u);
  // The union marks itself uninitialised after the failure, so its
  // destructor skips the member; free it here.
  delete &value.string_value();
}

TEST(CdrDecodingErrors, DiscriminatorOctetOtherThanZeroOrOneReadsAsTrue) {
  // omniORB reads a boolean octet as "not zero"; such input is not valid
  // CDR, and it is accepted as a union holding text.
  LmStringValue_u value;
  ASSERT_TRUE(DecodeInto(value,
                         "\x02\x00\x00\x00"
                         "\x01\x00\x00\x00"
                         "z"s));
  ASSERT_TRUE(value._d());
  EXPECT_EQ(TextOf(value.string_value()), "z");
}

}  // namespace
}  // namespace lm::test
