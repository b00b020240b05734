// The reply document over libxml2.
//
// Parsing. One parser context per document, reused for every load, with its
// own error handlers (libxml2's process-wide handlers belong to the host and
// are never touched) and an entity resolver that refuses every external
// entity. The options never include substitution of entities, loading of a
// DTD, default attributes, XInclude, recovery or the lifting of libxml2's
// limits, so entity loops and the classic exponential expansion fail the
// parse. Entity references left in attribute values are expanded by this
// file, within a budget, right after the parse.
//
// The strict reader. In a UTF-8 host set every reply goes to the strict
// reader first, in a copy followed by the NUL bytes it needs; only what it
// declines is parsed by libxml2. The copy stays until the next load: the
// values the strict reader read are views into it.
//
// Character set. libxml2 is handed UTF-8 and told so (the encoding argument
// with XML_PARSE_IGNORE_ENC, so that no declaration can change it). When the
// host's set is UTF-8 the reply goes in as it is and libxml2 rejects bytes
// that are not UTF-8; otherwise this file converts the reply to UTF-8 first,
// and a byte that is not valid in the host set fails the load. libxml2's own
// converters are never used: their errors would be printed process-wide.
// Values go back to the host set on the way out.
#include "messaging/reply_document.h"

#include <libxml/entities.h>
#include <libxml/parser.h>  // and through it dict.h, which needs its types
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <new>

#include "common/xml_cost_guard.h"
#include "messaging/reply_document_state.h"

namespace lm {
namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR |
                              XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC |
                              XML_PARSE_COMPACT;
static_assert((kParseOptions &
               (XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE |
                XML_PARSE_RECOVER)) == 0,
              "replies are untrusted");

// Entity references in attribute values may expand to ten times the reply's
// size, and to 1 MiB whatever the size.
constexpr size_t kExpansionFactor = 10;
constexpr size_t kMinExpansionBudget = size_t{1} << 20;
// Deeper nesting of entities than libxml2 itself allows fails the expansion.
constexpr int kMaxEntityDepth = 40;
// A parser context whose dictionary of names has grown beyond this is
// replaced before the next load. libxml2 keeps every name (and short text)
// of every document parsed with a context in its dictionary and sets no
// limit for a context made with xmlNewParserCtxt, so a long connection with
// ever new names would otherwise grow without bound, and slow down.
constexpr size_t kDictionaryRenewBytes = size_t{1} << 20;

std::string_view View(const xmlChar* text) {
  return text == nullptr
             ? std::string_view()
             : std::string_view(reinterpret_cast<const char*>(text));
}

// Handlers of one parser context. Its _private points at the text that
// receives the first error; warnings are dropped.
void CollectError(void* user_data, xmlErrorPtr error) {
  auto* context = static_cast<xmlParserCtxtPtr>(user_data);
  if (context == nullptr || error == nullptr || error->level < XML_ERR_ERROR) {
    return;
  }
  auto* first_error = static_cast<std::string*>(context->_private);
  if (first_error == nullptr || !first_error->empty()) return;
  std::string_view message = View(reinterpret_cast<xmlChar*>(error->message));
  while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  first_error->assign(message.empty() ? "XML error" : message);
}
void DropMessage(void*, const char*, ...) {}
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) {
  return nullptr;
}
void IgnoreExternalSubset(void*, const xmlChar*, const xmlChar*,
                          const xmlChar*) {}

xmlParserCtxtPtr NewParserContext(std::string* first_error) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return nullptr;
  context->_private = first_error;
  xmlSAXHandlerPtr sax = context->sax;
  sax->serror = CollectError;  // takes precedence over the handlers below
  sax->error = DropMessage;
  sax->warning = DropMessage;
  sax->fatalError = DropMessage;
  sax->resolveEntity = RefuseEntity;
  sax->externalSubset = IgnoreExternalSubset;
  context->vctxt.error = DropMessage;
  context->vctxt.warning = DropMessage;
  return context;
}

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
// Appends the text of an attribute's node list as libxml2's
// xmlNodeListGetString(doc, list, 1) gives it (text and CDATA as they
// stand, entity references replaced by their entity's nodes), charging one
// unit for every node and every byte to *budget. False when the budget runs
// out or entities nest too deep; *out is then incomplete.
bool AppendExpanded(xmlDocPtr doc, xmlNodePtr list, int depth, std::string* out,
                    size_t* budget) {
  if (depth > kMaxEntityDepth) return false;
  for (xmlNodePtr node = list; node != nullptr; node = node->next) {
    if (*budget == 0) return false;
    --*budget;
    std::string_view text;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      text = View(node->content);
    } else if (node->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr entity = xmlGetDocEntity(doc, node->name);
      if (entity != nullptr) {
        if (!AppendExpanded(doc, entity->children, depth + 1, out, budget)) {
          return false;
        }
        continue;
      }
      text = View(node->content);
    } else {
      continue;
    }
    if (text.size() > *budget) return false;
    *budget -= text.size();
    out->append(text);
  }
  return true;
}

// Whether an attribute's value is anything but one plain text node.
bool NeedsExpansion(xmlAttrPtr attribute) {
  xmlNodePtr child = attribute->children;
  return child != nullptr &&
         (child->next != nullptr || child->type != XML_TEXT_NODE);
}

// The node after node in doc's tree in document order: an element's first
// child, else the next sibling of node or of its nearest ancestor that has
// one; nullptr after the last. Only elements are descended into, so that
// the walk does not follow entity references (XPath does not either).
xmlNodePtr NextInDocumentOrder(xmlDocPtr doc, xmlNodePtr node) {
  if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
    return node->children;
  }
  while (node != nullptr && node->next == nullptr) {
    node = node->parent;
    if (node == reinterpret_cast<xmlNodePtr>(doc)) node = nullptr;
  }
  return node != nullptr ? node->next : nullptr;
}

// Replaces, in every attribute of doc's tree, a value made of text and entity
// references by one text node with its expansion. False, with doc partly
// changed, when the expansions together exceed budget.
bool ExpandAttributeEntities(xmlDocPtr doc, size_t budget) {
  std::string expanded;
  for (xmlNodePtr node = doc->children; node != nullptr;
       node = NextInDocumentOrder(doc, node)) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
      if (!NeedsExpansion(attribute)) continue;
      expanded.clear();
      if (!AppendExpanded(doc, attribute->children, 0, &expanded, &budget)) {
        return false;
      }
      xmlNodePtr text = xmlNewDocTextLen(
          doc, reinterpret_cast<const xmlChar*>(expanded.data()),
          static_cast<int>(expanded.size()));
      if (text == nullptr) return false;
      xmlFreeNodeList(attribute->children);
      text->parent = reinterpret_cast<xmlNodePtr>(attribute);
      attribute->children = text;
      attribute->last = text;
    }
  }
  return true;
}

// Whether path is //Name with Name a plain ASCII name, which the tree walk
// answers; *name then holds Name.
bool IsDescendantNamePath(std::string_view path, std::string* name) {
  if (path.size() < 3 || path.substr(0, 2) != "//") return false;
  std::string_view rest = path.substr(2);
  auto is_letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!is_letter(rest[0])) return false;
  for (char c : rest) {
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
      return false;
    }
  }
  name->assign(rest);
  return true;
}

// The elements of doc's tree, in document order, that are in no namespace
// and called name: what the XPath //name selects. With first_only, stops at
// the first.
void CollectElements(xmlDocPtr doc, const std::string& name, bool first_only,
                     std::vector<xmlNodePtr>* out) {
  for (xmlNodePtr node = doc == nullptr ? nullptr : doc->children;
       node != nullptr; node = NextInDocumentOrder(doc, node)) {
    if (node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
        std::strcmp(reinterpret_cast<const char*>(node->name), name.c_str()) ==
            0) {
      out->push_back(node);
      if (first_only) return;
    }
  }
}

}  // namespace

ReplyDocument::State::~State() {
  if (doc != nullptr) xmlFreeDoc(doc);
  if (context != nullptr) xmlFreeParserCtxt(context);
}

void ReplyDocument::State::Clear() {
  if (doc != nullptr) xmlFreeDoc(doc);
  doc = nullptr;
  values.clear();
  error.clear();
  args_read = false;
}

bool ReplyDocument::State::ReadStrictly(std::string_view text) {
  if (text.empty() || text.size() > StrictReplyReader::kMaxText) {
    return false;
  }
  size_t needed = text.size() + StrictReplyReader::kPadding;
  if (strict_capacity < needed) {
    strict_text.reset();
    strict_capacity = 0;
    strict_text.reset(new char[needed]);
    strict_capacity = needed;
  }
  std::memcpy(strict_text.get(), text.data(), text.size());
  std::memset(strict_text.get() + text.size(), 0, StrictReplyReader::kPadding);
  strict_size = text.size();
  if (!reader.Read(strict_text.get(), strict_size, &args)) return false;
  args_read = true;
  return true;
}

bool ReplyDocument::State::Parse(std::string_view utf8, size_t size) {
  if (utf8.empty()) {
    error = "Document is empty";
    return false;
  }
  if (utf8.size() > static_cast<size_t>(INT_MAX)) {
    error = "the reply is too long";
    return false;
  }
  // What libxml2 would read in more than linear time fails here, as a reply
  // that is not well-formed.
  if (const Status costly = CheckXmlCost(utf8); !costly.ok()) {
    error = costly.message();
    return false;
  }
  if (xmlDictGetUsage(context->dict) > kDictionaryRenewBytes) {
    xmlParserCtxtPtr fresh = NewParserContext(&error);
    if (fresh == nullptr) {
      error = "out of memory";
      return false;
    }
    xmlFreeParserCtxt(context);
    context = fresh;
  }
  std::unique_ptr<xmlDoc, DocFree> parsed(
      xmlCtxtReadMemory(context, utf8.data(), static_cast<int>(utf8.size()),
                        nullptr, "UTF-8", kParseOptions));
  if (parsed == nullptr || !context->wellFormed || !context->nsWellFormed) {
    if (error.empty()) {
      // Not reported through the handler: take the context's last error.
      const char* last = context->lastError.message;
      error = last != nullptr ? last : "the reply is not well-formed";
    }
    return false;
  }
  // Only a document type declaration brings entities other than the five
  // predefined ones, which never stay references.
  if (parsed->intSubset != nullptr) {
    size_t budget = size > kMinExpansionBudget / kExpansionFactor
                        ? size * kExpansionFactor
                        : kMinExpansionBudget;
    if (!ExpandAttributeEntities(parsed.get(), budget)) {
      error = "entity references in attribute values expand too far";
      return false;
    }
  }
  doc = parsed.release();
  error.clear();  // warnings of a document that loaded
  return true;
}

bool ReplyDocument::State::UseHostCodeset() {
  std::string host = HostCodeset();
  if (IsUtf8Codeset(host)) {
    to_utf8.reset();
    from_utf8.reset();
    return true;
  }
  if (to_utf8 == nullptr || to_utf8->from() != host) {
    to_utf8 = CharsetConverter::Open("UTF-8", host, CharsetConverter::kFail);
    from_utf8 =
        CharsetConverter::Open(host, "UTF-8", CharsetConverter::kQuestionMark);
    if (to_utf8 == nullptr || from_utf8 == nullptr) {
      to_utf8.reset();
      from_utf8.reset();
      error = "the host character set " + host + " cannot be converted";
      return false;
    }
  }
  return true;
}

ReplyDocument::ReplyDocument(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

ReplyDocument::~ReplyDocument() = default;

void InitXmlReading() { xmlInitParser(); }

std::unique_ptr<ReplyDocument> ReplyDocument::Create() {
  xmlInitParser();  // once per process in fact; safe to repeat
  try {
    auto state = std::make_unique<State>();
    state->context = NewParserContext(&state->error);
    if (state->context == nullptr) return nullptr;
    return std::unique_ptr<ReplyDocument>(new ReplyDocument(std::move(state)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

#ifdef LM_TEST_HOOKS
void ReplyDocument::State::ReadWithLibxml2OnlyForTesting() {
  strict_first = false;
}
#endif

bool ReplyDocument::Load(std::string_view text) {
  State& state = *state_;
  state.Clear();
  try {
    if (!state.UseHostCodeset()) return false;
    std::string_view utf8 = text;
    if (state.to_utf8 == nullptr) {
#ifdef LM_TEST_HOOKS
      const bool strict_first = state.strict_first;
#else
      constexpr bool strict_first = true;
#endif
      if (strict_first && state.ReadStrictly(text)) {
        return true;
      }
    } else {
      if (!state.to_utf8->Convert(text, &state.utf8_text)) {
        state.error =
            "the reply holds bytes that are not valid in the host "
            "character set " +
            state.to_utf8->from();
        return false;
      }
      utf8 = state.utf8_text;
    }
    return state.Parse(utf8, text.size());
  } catch (const std::bad_alloc&) {
    state.Clear();
    state.error = "out of memory";
    return false;
  }
}

const std::vector<ArgAttributes>* ReplyDocument::ReadArgs() const {
  return state_->args_read ? &state_->args : nullptr;
}

int ReplyDocument::ParseOptions() { return kParseOptions; }

const std::string& ReplyDocument::load_error() const { return state_->error; }

std::optional<ReplyDocument::NodeList> ReplyDocument::SelectNodes(
    std::string_view path) const {
  std::string name;
  if (!IsDescendantNamePath(path, &name)) return std::nullopt;
  try {
    NodeList list;
    CollectElements(state_->doc, name, false, &list.nodes_);
    return list;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

ReplyDocument::Node ReplyDocument::SelectSingleNode(
    std::string_view path) const {
  std::string name;
  if (!IsDescendantNamePath(path, &name)) return Node();
  try {
    std::vector<xmlNodePtr> first;
    CollectElements(state_->doc, name, true, &first);
    return first.empty() ? Node() : Node(first[0]);
  } catch (const std::bad_alloc&) {
    return Node();
  }
}

ReplyDocument::Element ReplyDocument::AsElement(Node node) const {
  if (node.node_ == nullptr || node.node_->type != XML_ELEMENT_NODE) {
    return Element();
  }
  return Element(node.node_);
}

ReplyDocument::Node ReplyDocument::GetAttributeNode(
    Element element, std::string_view name) const {
  if (element.node_ == nullptr) return Node();
  for (xmlAttrPtr attribute = element.node_->properties; attribute != nullptr;
       attribute = attribute->next) {
    if (attribute->ns == nullptr && View(attribute->name) == name) {
      return Node(reinterpret_cast<xmlNodePtr>(attribute));
    }
  }
  return Node();
}

std::optional<std::string_view> ReplyDocument::NodeValue(Node node) const {
  xmlNodePtr n = node.node_;
  if (n == nullptr) return std::nullopt;
  std::string_view utf8;
  switch (n->type) {
    case XML_ATTRIBUTE_NODE: {
      auto* attribute = reinterpret_cast<xmlAttrPtr>(n);
      // Load leaves every attribute's value as one text node or none.
      if (NeedsExpansion(attribute)) return std::nullopt;
      utf8 = attribute->children == nullptr
                 ? std::string_view()
                 : View(attribute->children->content);
      break;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      utf8 = View(n->content);
      break;
    default:
      return std::nullopt;
  }
  if (state_->from_utf8 == nullptr) return utf8;
  std::string& host = state_->values.emplace_back();
  if (!state_->from_utf8->Convert(utf8, &host)) return std::nullopt;
  return std::string_view(host);
}

}  // namespace lm
