// The strict reader of requests: one pass over the bytes, declining at the
// first one it does not expect.
#include "gateway/strict_request_reader.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/wipe.h"
#include "common/xml_utf8.h"

namespace lm::gateway {
namespace {

// The declarations the module's templates begin with, and the plainer ones.
constexpr std::string_view kDeclarations[] = {
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
    R"(<?xml version="1.0" encoding="UTF-8"?>)",
    R"(<?xml version="1.0"?>)",
};

enum class Element { kRequest, kArg, kStruct };

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

// A code point XML allows.
// The two attributes an element of the grammar may have: method and service
// of LmRequest, name and val of Arg; Struct has none.
// Their texts are wiped when it goes: a value may be a password, and a
// short one stays in the object itself.
struct Attributes {
  Attributes() = default;
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    if (first) WipeString(&*first);
    if (second) WipeString(&*second);
  }
  std::optional<std::string> first, second;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Read(GatewayRequest* request) {
    for (std::string_view declaration : kDeclarations) {
      if (text_.substr(0, declaration.size()) == declaration) {
        at_ = declaration.size();
        break;
      }
    }
    SkipSpace();
    Element element;
    Attributes attributes;
    bool empty = false;
    if (!StartTag(&element, &attributes, &empty) ||
        element != Element::kRequest || !attributes.first ||
        !attributes.second) {
      return false;
    }
    request->method = *attributes.first;
    request->service = *attributes.second;
    if (!empty && !Args(request, /*allow_struct=*/true, Element::kRequest)) {
      return false;
    }
    SkipSpace();
    return at_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
  }

  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool Looking(std::string_view what) const {
    return text_.substr(at_, what.size()) == what;
  }

  std::string_view Name() {
    const size_t begin = at_;
    while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
    return text_.substr(begin, at_ - begin);
  }

  static bool ElementNamed(std::string_view name, Element* element) {
    if (name == "LmRequest") {
      *element = Element::kRequest;
    } else if (name == "Arg") {
      *element = Element::kArg;
    } else if (name == "Struct") {
      *element = Element::kStruct;
    } else {
      return false;
    }
    return true;
  }

  // '<' Name (S Attribute)* S? ('/>' | '>'), at_ at the '<'.
  bool StartTag(Element* element, Attributes* attributes, bool* empty) {
    if (!Take('<') || !ElementNamed(Name(), element)) return false;
    for (;;) {
      const size_t before = at_;
      SkipSpace();
      if (Take('>')) {
        *empty = false;
        return true;
      }
      if (Looking("/>")) {
        at_ += 2;
        *empty = true;
        return true;
      }
      if (at_ == before) return false;  // no blank before the attribute
      const std::string_view name = Name();
      std::optional<std::string>* slot = nullptr;
      if (*element == Element::kRequest) {
        slot = name == "method"    ? &attributes->first
               : name == "service" ? &attributes->second
                                   : nullptr;
      } else if (*element == Element::kArg) {
        slot = name == "name"  ? &attributes->first
               : name == "val" ? &attributes->second
                               : nullptr;
      }
      if (slot == nullptr || slot->has_value()) return false;
      SkipSpace();
      if (!Take('=')) return false;
      SkipSpace();
      if (!Value(&slot->emplace())) return false;
    }
  }

  // A quoted attribute value, its references replaced, its white space as
  // sent.
  bool Value(std::string* out) {
    if (at_ >= text_.size()) return false;
    const char quote = text_[at_];
    if (quote != '"' && quote != '\'') return false;
    ++at_;
    for (;;) {
      // The run of bytes that stand for themselves.
      const size_t begin = at_;
      while (at_ < text_.size()) {
        const unsigned char c = static_cast<unsigned char>(text_[at_]);
        if (c == static_cast<unsigned char>(quote) || c == '&' || c == '<') {
          break;
        }
        if (c < 0x80) {
          if (c < 0x20 && !IsSpace(static_cast<char>(c))) return false;
          ++at_;
          continue;
        }
        const size_t length = XmlCharLength(text_, at_);
        if (length == 0) return false;
        at_ += length;
      }
      out->append(text_.data() + begin, at_ - begin);
      if (at_ >= text_.size() || text_[at_] == '<') return false;
      if (text_[at_] == quote) {
        ++at_;
        return true;
      }
      if (!Reference(out)) return false;
    }
  }

  // '&' and a predefined entity or a character reference, at_ at the '&'.
  bool Reference(std::string* out) {
    static constexpr struct {
      std::string_view text;
      char stands_for;
    } kEntities[] = {{"&lt;", '<'},
                     {"&gt;", '>'},
                     {"&amp;", '&'},
                     {"&quot;", '"'},
                     {"&apos;", '\''}};
    for (const auto& entity : kEntities) {
      if (Looking(entity.text)) {
        at_ += entity.text.size();
        out->push_back(entity.stands_for);
        return true;
      }
    }
    if (!Looking("&#")) return false;
    at_ += 2;
    const bool hex = Take('x');
    uint32_t code = 0;
    size_t digits = 0;
    for (; at_ < text_.size() && text_[at_] != ';'; ++at_, ++digits) {
      const char c = text_[at_];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      if (digits >= 8) return false;  // beyond any character
      code = code * (hex ? 16 : 10) + digit;
    }
    if (digits == 0 || !Take(';') || !IsXmlChar(code)) return false;
    AppendUtf8(code, out);
    return true;
  }

  // '</' Name S? '>' of element.
  bool EndTag(Element element) {
    if (!Looking("</")) return false;
    at_ += 2;
    Element named;
    if (!ElementNamed(Name(), &named) || named != element) return false;
    SkipSpace();
    return Take('>');
  }

  // The Arg elements up to the end tag of `closing`, as ReadRequest's
  // grammar has them.
  bool Args(GatewayRequest* request, bool allow_struct, Element closing) {
    for (;;) {
      SkipSpace();
      if (Looking("</")) return EndTag(closing);
      Element element;
      Attributes attributes;
      bool empty = false;
      if (!StartTag(&element, &attributes, &empty) ||
          element != Element::kArg || !attributes.first) {
        return false;
      }
      if (attributes.second) {
        if (!empty) {
          SkipSpace();
          if (!EndTag(Element::kArg)) return false;
        }
        if (!request->values.emplace(*attributes.first, *attributes.second)
                 .second) {
          return false;
        }
        continue;
      }
      if (!allow_struct || empty) return false;
      SkipSpace();
      Attributes none;
      bool struct_empty = false;
      if (!StartTag(&element, &none, &struct_empty) ||
          element != Element::kStruct) {
        return false;
      }
      if (!struct_empty && !Args(request, false, Element::kStruct)) {
        return false;
      }
      SkipSpace();
      if (!EndTag(Element::kArg)) return false;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

bool ReadStrictRequest(std::string_view document, GatewayRequest* request) {
  *request = GatewayRequest{};
  return Reader(document).Read(request);
}

}  // namespace lm::gateway
