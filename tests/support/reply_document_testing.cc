// The reply document's test library: libxml2-alone documents, the tree of
// a strictly read reply, and XPath over the content.
#include "tests/support/reply_document_testing.h"

#include <libxml/hash.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <new>
#include <string>
#include <vector>

#include "messaging/reply_document_state.h"

namespace lm::test {
namespace {

void DropStructuredError(void*, xmlErrorPtr) {}

struct XPathContextFree {
  void operator()(xmlXPathContextPtr context) const {
    xmlXPathFreeContext(context);
  }
};
struct XPathObjectFree {
  void operator()(xmlXPathObjectPtr object) const {
    xmlXPathFreeObject(object);
  }
};

// Whether path is //Name with Name a plain ASCII name: the paths the
// document answers itself.
bool IsDescendantNamePath(std::string_view path) {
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
  return true;
}

// Whether expression holds a name with a prefix (n:name, $n:name, n:f()),
// outside its string literals. No namespace is bound for paths, so such a
// name can only fail, and libxml2 reports some of those failures (a prefixed
// function or variable) on its process-wide channel.
bool HasPrefixedName(std::string_view expression) {
  char quote = 0;
  for (size_t i = 0; i < expression.size(); ++i) {
    char c = expression[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ':') {
      bool axis = (i + 1 < expression.size() && expression[i + 1] == ':') ||
                  (i > 0 && expression[i - 1] == ':');
      if (!axis) return true;
    }
  }
  return false;
}

// Stands in for a function libxml2 does not know, so that the failure goes
// to the context's own handler instead of libxml2's process-wide channel.
void UnknownFunction(xmlXPathParserContextPtr context, int) {
  xmlXPathErr(context, XPATH_UNKNOWN_FUNC_ERROR);
}

xmlXPathFunction LookUpFunction(void* data, const xmlChar* name,
                                const xmlChar* uri) {
  auto* context = static_cast<xmlXPathContextPtr>(data);
  void* found = context->funcHash == nullptr
                    ? nullptr
                    : xmlHashLookup2(context->funcHash, name, uri);
  return found != nullptr ? reinterpret_cast<xmlXPathFunction>(found)
                          : UnknownFunction;
}

// The document XPath runs over when there is no content: one for the
// process, never freed, so that a selected document node stays valid.
xmlDocPtr EmptyDocument() {
  static xmlDocPtr empty = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  return empty;
}

// Evaluates path with libxml2's XPath over doc. False when it is no valid
// expression or does not give a node set.
bool EvaluateXPath(xmlDocPtr doc, std::string_view path,
                   std::vector<xmlNodePtr>* out) {
  std::string expression(path);
  if (expression.find('\0') != std::string::npos) return false;
  if (HasPrefixedName(expression)) return false;
  if (doc == nullptr) return false;
  std::unique_ptr<xmlXPathContext, XPathContextFree> context(
      xmlXPathNewContext(doc));
  if (context == nullptr) return false;
  context->error = DropStructuredError;
  xmlXPathRegisterFuncLookup(context.get(), LookUpFunction, context.get());
  std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
      xmlXPathEvalExpression(
          reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()));
  if (result == nullptr || result->type != XPATH_NODESET) return false;
  xmlNodeSetPtr nodes = result->nodesetval;
  if (nodes == nullptr) return true;
  xmlXPathNodeSetSort(nodes);
  for (int i = 0; i < nodes->nodeNr; ++i) {
    // Namespace nodes are copies that die with the result.
    if (nodes->nodeTab[i]->type == XML_NAMESPACE_DECL) continue;
    out->push_back(nodes->nodeTab[i]);
  }
  return true;
}

}  // namespace

std::unique_ptr<ReplyDocument> ReplyDocumentAccess::CreateLibxml2Only() {
  std::unique_ptr<ReplyDocument> document = ReplyDocument::Create();
  if (document != nullptr) document->state_->ReadWithLibxml2OnlyForTesting();
  return document;
}

void ReplyDocumentAccess::BuildTree(const ReplyDocument& document) {
  ReplyDocument::State& state = *document.state_;
  if (!state.args_read || state.doc != nullptr) return;
  bool built;
  try {
    built = state.Parse(
        std::string_view(state.strict_text.get(), state.strict_size),
        state.strict_size);
  } catch (const std::bad_alloc&) {
    state.error = "out of memory";
    built = false;
  }
  // The views handed out stay valid; the document is empty from now on.
  if (!built) state.args_read = false;
}

std::optional<ReplyDocument::NodeList> ReplyDocumentAccess::Evaluate(
    const ReplyDocument& document, std::string_view path) {
  const ReplyDocument::State& state = *document.state_;
  try {
    ReplyDocument::NodeList list;
    if (!EvaluateXPath(state.doc != nullptr ? state.doc : EmptyDocument(), path,
                       &list.nodes_)) {
      return std::nullopt;
    }
    return list;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::unique_ptr<ReplyDocument> CreateLibxml2OnlyDocument() {
  return ReplyDocumentAccess::CreateLibxml2Only();
}

std::optional<ReplyDocument::NodeList> SelectNodes(
    const ReplyDocument& document, std::string_view path) {
  ReplyDocumentAccess::BuildTree(document);
  if (IsDescendantNamePath(path)) return document.SelectNodes(path);
  return ReplyDocumentAccess::Evaluate(document, path);
}

ReplyDocument::Node SelectSingleNode(const ReplyDocument& document,
                                     std::string_view path) {
  ReplyDocumentAccess::BuildTree(document);
  if (IsDescendantNamePath(path)) return document.SelectSingleNode(path);
  std::optional<ReplyDocument::NodeList> list = SelectNodes(document, path);
  return list ? list->item(0) : ReplyDocument::Node();
}

}  // namespace lm::test
