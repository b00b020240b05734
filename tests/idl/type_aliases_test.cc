// The type names the IDL file's aliases become: every alias of the octet
// sequence is that one class, so that a text of one kind passes where the
// gateway's operations take another, while LmBufferSeq_t stays a class of
// its own. Checked when the test program compiles.
#include <type_traits>

#include "LmCorbaServiceGateway.hh"

namespace lm::test {
namespace {

static_assert(std::is_same_v<LmString_t, LmByteSeq_t>);
static_assert(std::is_same_v<lm_uid_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeMediaType_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeMediaSubtype_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeMediaTypeParam_t, LmByteSeq_t>);
static_assert(std::is_same_v<LmMimeType_t, LmMimeType_s>);
static_assert(std::is_same_v<LmPropertySet_t, LmPropertySet_s>);
static_assert(std::is_same_v<LmStringValue_t, LmStringValue_u>);
static_assert(!std::is_same_v<LmBufferSeq_t, LmByteSeq_t>);

}  // namespace
}  // namespace lm::test
