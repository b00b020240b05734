// Filling a request template wrongly must not compile. The test
// RequestTemplates.misuse_<n> compiles this file with LM_MISUSE=<n> and
// expects the build to stop at the template's own check; LM_MISUSE=0 is the
// control that shows the file compiles when nothing is wrong.
#include "messaging/request_templates.cc"

namespace lm {
namespace {

constexpr Piece kStrayPercent[] = {
    {R"(<Arg name="a" val="%x"/>)", 0},
};

[[maybe_unused]] std::string Misuse() {
#if LM_MISUSE == 0  // right: a text and two numbers
  return RequestTemplate<kFetch>::Fill(std::string_view("o"), int32_t{1},
                                       int32_t{2});
#elif LM_MISUSE == 1  // too few values
  return RequestTemplate<kLogin>::Fill(std::string_view("user"));
#elif LM_MISUSE == 2  // too many values
  return RequestTemplate<kLogout>::Fill(std::string_view("a"),
                                        std::string_view("b"));
#elif LM_MISUSE == 3  // a number for a text
  return RequestTemplate<kLogout>::Fill(int32_t{1});
#elif LM_MISUSE == 4  // a text for a number
  return RequestTemplate<kFetch>::Fill(std::string_view("o"), "1", int32_t{2});
#elif LM_MISUSE == 5  // a number of another type
  return RequestTemplate<kFetch>::Fill(std::string_view("o"), int64_t{1},
                                       int32_t{2});
#elif LM_MISUSE == 6  // a '%' that begins no placeholder
  return RequestTemplate<kStrayPercent>::Fill();
#else
#error "LM_MISUSE names no case"
#endif
}

}  // namespace
}  // namespace lm
