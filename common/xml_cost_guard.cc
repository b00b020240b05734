// The scan of the XML cost guard: one pass over the text that follows its
// markup as far as the shapes in the header need. Character data is passed
// over up to the next '<'; a comment, CDATA section or processing
// instruction is passed over whole once its end has been found; a tag is
// read up to its '>' outside quoted values, counting its attributes and
// namespace declarations; a declaration (<!DOCTYPE ...>) up to its '>'
// outside quoted literals, its internal subset's comments and processing
// instructions. Each quoted literal of a declaration (an entity's value
// above all) is scanned again as content, with its character references
// replaced, since libxml2 parses an entity's value as content when it is
// referenced. Every search goes forward from where the one before ended, so
// the scan is linear (times the bounded depth of literals within literals).
#include "common/xml_cost_guard.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/hex.h"

namespace lm {
namespace {

constexpr size_t npos = std::string_view::npos;

// XML's white space (its S production), which is not ascii_text's blank.
bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool StartsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() &&
         std::memcmp(text.data() + at, prefix.data(), prefix.size()) == 0;
}

// The text of literal with its character references replaced: those of
// ASCII characters by the character, the others by '?'. References to
// entities stay as they are: their own values are scanned on their own.
std::string ReplaceCharacterReferences(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '&' || !StartsWith(literal, i, "&#")) {
      out.push_back(literal[i]);
      continue;
    }
    const bool hex = StartsWith(literal, i, "&#x");
    size_t j = i + (hex ? 3 : 2);
    uint32_t value = 0;
    size_t digits = 0;
    for (; j < literal.size(); ++j, ++digits) {
      const int digit = HexDigitValue(literal[j]);
      if (digit < 0 || (!hex && digit > 9)) break;
      if (value < 0x110000) value = value * (hex ? 16 : 10) + digit;
    }
    if (digits == 0 || j == literal.size() || literal[j] != ';') {
      out.push_back(literal[i]);  // no reference: libxml2 refuses it
      continue;
    }
    out.push_back(value < 0x80 ? static_cast<char>(value) : '?');
    i = j;
  }
  return out;
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' ||
         c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// The end of the name that begins at text[at] (at itself when none does).
size_t NameEnd(std::string_view text, size_t at) {
  while (at < text.size() && IsNameByte(text[at])) ++at;
  return at;
}

// Whether name is that of one of the five predefined entities (lt, gt,
// amp, quot, apos), the references of nearly every reply.
bool IsPredefinedEntity(std::string_view name) {
  switch (name.size()) {
    case 2:
      return (name[0] == 'l' || name[0] == 'g') && name[1] == 't';
    case 3:
      return name[0] == 'a' && name[1] == 'm' && name[2] == 'p';
    case 4:
      return (name[0] == 'q' && name[1] == 'u' && name[2] == 'o' &&
              name[3] == 't') ||
             (name[0] == 'a' && name[1] == 'p' && name[2] == 'o' &&
              name[3] == 's');
    default:
      return false;
  }
}

class Scan {
 public:
  // Scans text as content; depth counts the literals it lies within.
  const char* Content(std::string_view text, size_t depth) {
    size_t i = 0;
    while (true) {
      const void* lt = std::memchr(text.data() + i, '<', text.size() - i);
      const size_t next = lt == nullptr
                              ? text.size()
                              : static_cast<const char*>(lt) - text.data();
      const char* reason = References(text.substr(i, next - i));
      if (reason != nullptr || lt == nullptr) return reason;
      i = next;
      if (StartsWith(text, i, "<!--")) {
        reason = Comment(text, &i);
      } else if (StartsWith(text, i, "<![CDATA[")) {
        reason = PassTo(text, &i, 9, "]]>", "a CDATA section is not closed");
      } else if (StartsWith(text, i, "<?")) {
        reason = Name(text.substr(i + 2, NameEnd(text, i + 2) - i - 2));
        if (reason == nullptr) {
          reason = PassTo(text, &i, 2, "?>",
                          "a processing instruction is not closed");
        }
      } else if (StartsWith(text, i, "<!")) {
        reason = Declaration(text, &i, depth);
      } else if (StartsWith(text, i, "</")) {
        reason = PassTo(text, &i, 2, ">", "a tag is not closed");
        if (!open_.empty()) {
          in_scope_ -= open_.back();
          open_.pop_back();
        }
      } else {
        reason = StartTag(text, &i);
      }
      if (reason != nullptr) return reason;
    }
  }

 private:
  // Notes a name of the document (of an element, attribute, entity, target
  // or in a declaration): libxml2 keeps them in a dictionary whose table
  // stops growing, so that ever more names cost ever more each.
  const char* Name(std::string_view name) {
    if (name.empty() || names_.size() > kMaxXmlNames) return nullptr;
    // The same few names come again and again (Arg, name, val): a small
    // table of names seen lately spares most of them the set's hashing.
    std::string_view& recent =
        recent_[(name.size() * 31 + static_cast<unsigned char>(name.front()) +
                 static_cast<unsigned char>(name.back())) %
                kRecentNames];
    if (recent == name) return nullptr;
    recent = name;
    names_.insert(name);
    return names_.size() > kMaxXmlNames ? "the text has too many names"
                                        : nullptr;
  }

  // Notes the names of the references (&name;) in text.
  const char* References(std::string_view text) {
    for (size_t amp = text.find('&'); amp != npos;
         amp = text.find('&', amp + 1)) {
      const size_t end = NameEnd(text, amp + 1);
      const std::string_view name = text.substr(amp + 1, end - amp - 1);
      if (!IsPredefinedEntity(name)) {
        if (const char* reason = Name(name)) return reason;
      }
      amp = end > amp ? end - 1 : amp;
    }
    return nullptr;
  }

  // Passes *at over the construct that begins there, skip bytes long before
  // its content, up to and with end.
  static const char* PassTo(std::string_view text, size_t* at, size_t skip,
                            std::string_view end, const char* reason) {
    const size_t found = text.find(end, *at + skip);
    if (found == npos) return reason;
    *at = found + end.size();
    return nullptr;
  }

  // A comment at *at: its first "--" must be the one of its "-->".
  static const char* Comment(std::string_view text, size_t* at) {
    const size_t dashes = text.find("--", *at + 4);
    if (dashes == npos) return "a comment is not closed";
    if (dashes + 2 == text.size() || text[dashes + 2] != '>') {
      return "a comment holds \"--\"";
    }
    *at = dashes + 3;
    return nullptr;
  }

  // A quoted literal that begins at *at, scanned as content.
  const char* Literal(std::string_view text, size_t* at, size_t depth,
                      const char* reason) {
    const size_t close = text.find(text[*at], *at + 1);
    if (close == npos) return reason;
    const std::string_view literal = text.substr(*at + 1, close - *at - 1);
    *at = close + 1;
    if (std::memchr(literal.data(), '<', literal.size()) == nullptr &&
        literal.find("&#") == npos) {
      return nullptr;  // no markup, and none behind a reference
    }
    if (depth == kMaxXmlLiteralDepth) return "entity values nest too deep";
    // The markup of an entity's value neither opens nor closes elements of
    // the document around it.
    Scan inner;
    inner.in_scope_ = in_scope_;
    const std::string replaced = ReplaceCharacterReferences(literal);
    const char* refused = inner.Content(replaced, depth + 1);
    // The value's names join the document's (copied: the text goes).
    for (std::string_view name : inner.names_) {
      if (refused == nullptr) refused = Name(Keep(name));
    }
    return refused;
  }

  // A declaration (<!DOCTYPE ...>, or <!ENTITY ...> within one). Only the
  // literals of entity declarations are scanned as content: the others
  // (external identifiers, attributes' default values) are never parsed
  // as markup.
  const char* Declaration(std::string_view text, size_t* at, size_t depth) {
    const char* const not_closed = "a declaration is not closed";
    bool in_entity = StartsWith(text, *at, "<!ENTITY");
    size_t i = *at + 2;
    bool in_subset = false;
    while (i < text.size()) {
      const char c = text[i];
      const char* reason = nullptr;
      if (c == '"' || c == '\'') {
        if (in_entity) {
          reason = Literal(text, &i, depth, not_closed);
        } else {
          const size_t close = text.find(c, i + 1);
          if (close == npos) return not_closed;
          i = close + 1;
        }
      } else if (in_subset && StartsWith(text, i, "<!--")) {
        reason = Comment(text, &i);
      } else if (in_subset && StartsWith(text, i, "<?")) {
        reason =
            PassTo(text, &i, 2, "?>", "a processing instruction is not closed");
      } else if (in_subset && StartsWith(text, i, "<!")) {
        in_entity = StartsWith(text, i, "<!ENTITY");  // a declaration in it
        i += 2;
      } else if (in_subset && c == '>') {
        in_entity = false;  // its end
        ++i;
      } else if (in_subset && c == ']') {
        in_subset = false;
        ++i;
      } else if (!in_subset && c == '[') {
        in_subset = true;
        ++i;
      } else if (!in_subset && c == '>') {
        *at = i + 1;
        return nullptr;
      } else if (IsNameByte(c)) {
        const size_t end = NameEnd(text, i);
        reason = Name(text.substr(i, end - i));
        i = end;
      } else {
        ++i;
      }
      if (reason != nullptr) return reason;
    }
    return not_closed;
  }

  // A start tag (or an empty element's tag) at *at.
  const char* StartTag(std::string_view text, size_t* at) {
    const char* const not_closed = "a tag is not closed";
    size_t i = *at + 1;
    while (i < text.size() && !IsXmlSpace(text[i]) && text[i] != '>' &&
           text[i] != '/') {
      ++i;  // the element's name
    }
    if (const char* reason = Name(text.substr(*at + 1, i - *at - 1))) {
      return reason;
    }
    size_t attributes = 0;
    size_t namespaces = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (IsXmlSpace(c) || c == '=') {
        ++i;
      } else if (c == '>') {
        open_.push_back(namespaces);
        in_scope_ += namespaces;
        *at = i + 1;
        return nullptr;
      } else if (c == '/') {
        if (i + 1 < text.size() && text[i + 1] == '>') {
          *at = i + 2;  // an empty element: its declarations end with it
          return nullptr;
        }
        ++i;
      } else if (c == '"' || c == '\'') {
        const size_t close = text.find(c, i + 1);
        if (close == npos) return not_closed;
        if (const char* reason = References(text.substr(i, close - i))) {
          return reason;
        }
        i = close + 1;
      } else {
        const size_t name = i;
        while (i < text.size() && !IsXmlSpace(text[i]) && text[i] != '=' &&
               text[i] != '>' && text[i] != '/' && text[i] != '"' &&
               text[i] != '\'') {
          ++i;
        }
        if (++attributes > kMaxXmlAttributes) {
          return "an element has too many attributes";
        }
        const std::string_view attribute = text.substr(name, i - name);
        if (const char* reason = Name(attribute)) return reason;
        if (attribute == "xmlns" || attribute.substr(0, 6) == "xmlns:") {
          if (in_scope_ + ++namespaces > kMaxXmlNamespaces) {
            return "too many namespace declarations are in scope";
          }
        }
      }
    }
    return not_closed;
  }

  // A copy of name that lives as long as this scan.
  std::string_view Keep(std::string_view name) {
    kept_.emplace_back(name);
    return kept_.back();
  }

  static constexpr size_t kRecentNames = 16;
  std::string_view recent_[kRecentNames];       // each one in names_ too
  std::unordered_set<std::string_view> names_;  // at most kMaxXmlNames + 1
  std::deque<std::string> kept_;  // names of entity values, for names_
  std::vector<size_t> open_;      // namespace declarations of each open element
  size_t in_scope_ = 0;           // their sum
};

}  // namespace

Status CheckXmlCost(std::string_view text) {
  // UTF-32 and UTF-16, with or without a byte order mark: not bytes this
  // scan can follow.
  if (StartsWith(text, 0, "\xFE\xFF") || StartsWith(text, 0, "\xFF\xFE") ||
      std::memchr(text.data(), '\0', text.size() < 4 ? text.size() : 4) !=
          nullptr) {
    return Status::Failure("the text is not in an ASCII-compatible encoding");
  }
  // The scan names its reason as a static text, so that a text it passes
  // (every reply and request) costs no allocation here.
  Scan scan;
  const char* reason = scan.Content(text, 0);
  return reason == nullptr ? Status() : Status::Failure(reason);
}

}  // namespace lm
