// Request documents read strictly in their usual shape
// (strict_request_reader.h), else with libxml2, with the safe parser options
// only, after the cost guard (common/xml_cost_guard.h) has passed them.
#include "gateway/request_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <memory>

#include "common/xml_cost_guard.h"
#include "gateway/strict_request_reader.h"

namespace lm::gateway {
namespace {

// Deleter for the document, so that every early return of ReadRequest gives the libxml2 tree back.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// The names a thread's parser context may keep in its dictionary before
// the context is made anew: a request uses a handful, and a stranger sending
// documents of ever new names must not grow a thread's memory without end.
constexpr size_t kMaxThreadNames = 512;

// This thread's parser context, reused from request to request
// (xmlCtxtReadMemory resets it): making a context makes its dictionary,
// which takes libxml2's process-wide dictionary lock, and with many
// requests at once their threads queued on it. Null when out of memory.
xmlParserCtxt* ThreadParser() {
  thread_local std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt;
  if (ctxt && ctxt->dict &&
      static_cast<size_t>(xmlDictSize(ctxt->dict)) > kMaxThreadNames) {
    ctxt.reset();
  }
  if (!ctxt) ctxt.reset(xmlNewParserCtxt());
  return ctxt.get();
}

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The value of the named attribute of node, its character and predefined
// entity references resolved.
bool Attribute(const xmlNode* node, const char* name, std::string* value) {
  // False means the attribute is absent; an attribute that is there but empty gives true with an
  // empty string, since libxml2 returns null for an empty child list and the cleared value stands.
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    if (xmlStrcmp(attr->name, reinterpret_cast<const xmlChar*>(name)) != 0) {
      continue;
    }
    value->clear();
    // The last argument asks libxml2 to replace entity references by their text; the string it
    // returns belongs to this code, hence the xmlFree.
    xmlChar* text = xmlNodeListGetString(node->doc, attr->children, 1);
    if (text) {
      value->assign(reinterpret_cast<const char*>(text));
      xmlFree(text);
    }
    return true;
  }
  return false;
}

// Only white space may stand between the elements.
bool IsBlankText(const xmlNode* node) {
  // Comments count as blank. A CDATA section or a processing instruction is neither a comment nor
  // a text node, so it is refused between the elements.
  if (node->type == XML_COMMENT_NODE) return true;
  if (node->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = node->content; p && *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

class ArgReader {
 public:
  explicit ArgReader(GatewayRequest* request) : request_(request) {}

  // Reads the Arg children of node; structured arguments only when
  // allow_struct (one level, as the request grammar has it).
  Status ReadArgs(const xmlNode* node, bool allow_struct) {
    for (const xmlNode* child = node->children; child; child = child->next) {
      if (IsBlankText(child)) continue;
      if (!IsElement(child, "Arg")) {
        return Status::Failure("unexpected content inside <" + Name(node) +
                               ">");
      }
      std::string name;
      if (!Attribute(child, "name", &name)) {
        return Status::Failure("an <Arg> has no name");
      }
      std::string value;
      if (Attribute(child, "val", &value)) {
        if (child->children && !OnlyBlanks(child)) {
          return Status::Failure("argument '" + name +
                                 "' has a value and content");
        }
        if (!request_->values.emplace(name, value).second) {
          return Status::Failure("argument '" + name + "' is given twice");
        }
        continue;
      }
      if (!allow_struct) {
        return Status::Failure("argument '" + name + "' has no value");
      }
      const xmlNode* structure = nullptr;
      for (const xmlNode* inner = child->children; inner; inner = inner->next) {
        if (IsBlankText(inner)) continue;
        if (!IsElement(inner, "Struct") || structure) {
          return Status::Failure("argument '" + name +
                                 "' must hold one <Struct>");
        }
        structure = inner;
      }
      if (!structure) {
        return Status::Failure("argument '" + name +
                               "' has neither a value nor a <Struct>");
      }
      if (Status inner = ReadArgs(structure, false); !inner.ok()) return inner;
    }
    return Status();
  }

 private:
  static std::string Name(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
  }
  static bool OnlyBlanks(const xmlNode* node) {
    for (const xmlNode* c = node->children; c; c = c->next) {
      if (!IsBlankText(c)) return false;
    }
    return true;
  }
  GatewayRequest* request_;
};

}  // namespace

// The map's std::less<> lets a string_view be looked up without building a string. The pointer
// goes into the map and lasts as long as that entry.
const std::string* GatewayRequest::Find(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

// One pass that tells apart comments, CDATA, processing instructions, declarations, tags and text.
// A value of a, tab, b comes out as a&#9;b, which the parser turns back into a real tab.
std::string ProtectAttributeWhitespace(std::string_view document) {
  std::string out;
  out.reserve(document.size());
  size_t i = 0;
  const auto copy_through = [&](std::string_view end) {
    // Without an end mark the rest of the document is copied, which ends the main loop; the parser
    // then judges it.
    const size_t stop = document.find(end, i);
    const size_t next =
        stop == std::string_view::npos ? document.size() : stop + end.size();
    out.append(document.substr(i, next - i));
    i = next;
  };
  while (i < document.size()) {
    const std::string_view rest = document.substr(i);
    // The comment and CDATA tests come before the plain "<!" test, which would match both and stop
    // at the first ">" inside them.
    if (rest.substr(0, 4) == "<!--") {
      copy_through("-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      copy_through("]]>");
    } else if (rest.substr(0, 2) == "<?") {
      copy_through("?>");
    } else if (rest.substr(0, 2) == "<!") {
      copy_through(">");  // a declaration; refused later anyway
    } else if (rest[0] == '<') {
      // A tag: copy it, protecting the white space inside quoted values.
      char quote = 0;
      for (; i < document.size(); ++i) {
        const char c = document[i];
        // Inside quotes a ">" does not end the tag, and the other kind of quote is an ordinary
        // character.
        if (quote) {
          if (c == quote) {
            quote = 0;
          } else if (c == '\t' || c == '\n' || c == '\r') {
            out.append(c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;");
            continue;
          }
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          out.push_back(c);
          ++i;
          break;
        }
        out.push_back(c);
      }
    } else {
      out.push_back(rest[0]);
      ++i;
    }
  }
  return out;
}

Status ReadRequest(std::string_view document, GatewayRequest* request) {
  // The shape the module's templates give, read without libxml2; anything
  // else, and what libxml2 would refuse as too long, goes to libxml2.
  if (document.size() <= INT_MAX && ReadStrictRequest(document, request)) {
    return Status();
  }
  return ReadRequestWithLibxml2(document, request);
}

Status ReadRequestWithLibxml2(std::string_view raw_document,
                              GatewayRequest* request) {
  *request = GatewayRequest{};
  const std::string document = ProtectAttributeWhitespace(raw_document);
  if (document.empty()) {
    return Status::Failure("the request is empty");
  }
  if (document.size() > INT_MAX) {
    return Status::Failure("the request is too long");
  }
  // What libxml2 would read in more than linear time is refused unread.
  if (const Status costly = CheckXmlCost(document); !costly.ok()) {
    return Status::Failure("the request is not well-formed XML (" +
                           costly.message() + ")");
  }
  xmlParserCtxt* ctxt = ThreadParser();
  if (!ctxt) {
    return Status::Failure("out of memory while reading the request");
  }
  // No network, no DTD loading or defaulted attributes, no entity
  // substitution, no huge documents, no recovery; errors stay in the context.
  // The tree keeps names of its own (XML_PARSE_NODICT): a document sharing
  // the context's dictionary would reference and release it under libxml2's
  // one process-wide dictionary lock.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_NODICT;
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
      ctxt, document.data(), static_cast<int>(document.size()), "request.xml",
      nullptr, options));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* last = xmlCtxtGetLastError(ctxt);
    std::string reason = last && last->message ? last->message : "not XML";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
      reason.pop_back();
    }
    std::string message = "the request is not well-formed XML";
    if (last) {
      message += " (line " + std::to_string(last->line) + ": " + reason + ")";
    }
    return Status::Failure(message);
  }
  if (doc->intSubset || doc->extSubset) {
    return Status::Failure("the request has a document type declaration");
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !IsElement(root, "LmRequest")) {
    return Status::Failure("the root element is not <LmRequest>");
  }
  if (!Attribute(root, "method", &request->method) ||
      !Attribute(root, "service", &request->service)) {
    return Status::Failure(
        "<LmRequest> needs the attributes method and service");
  }
  return ArgReader(request).ReadArgs(root, true);
}

bool ParseInt32(std::string_view text, int32_t* value) {
  if (text.empty() || text.front() == '+') return false;
  int32_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  // ptr short of end means something follows the digits, as in 12a; 2147483648 sets ec to out of
  // range, while -2147483648 passes. *value is left alone on failure.
  if (ec != std::errc() || ptr != end) return false;
  *value = parsed;
  return true;
}

}  // namespace lm::gateway
