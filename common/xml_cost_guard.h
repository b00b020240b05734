// The guard in front of libxml2: a linear scan of an XML text that finds
// what libxml2 would read in more than linear time, so that the text can be
// refused before libxml2 sees it.
//
// libxml2 (2.9) spends time with the square of the size on a few shapes:
// a comment that is not closed (every "<!--" after it is scanned to the end
// again), a comment that holds "--" (each one an error that copies the
// comment so far), the same inside an entity's value, which libxml2 parses
// as content when the entity is referenced, many attributes on one element
// (each is compared with every one before it), many namespace
// declarations in scope (each prefixed name is looked up among all of
// them), and many distinct names (libxml2's dictionary of names stops
// growing its table; attribute declarations of a DTD are worse still).
// The scan refuses these and passes everything else; what it passes
// libxml2 reads or refuses in time proportional to its size.
//
// What it refuses is never a well-formed document, with four exceptions
// set far beyond any reply or request of this system: an element with more
// than kMaxXmlAttributes attributes; more than kMaxXmlNamespaces namespace
// declarations in scope at once; more than kMaxXmlNames distinct names (of
// elements, attributes, entities, processing instructions' targets, and
// the words of a document type declaration); and a document type
// declaration whose entity values hold markup that is not closed
// (well-formed only if such an entity is never referenced) or nest more
// than kMaxXmlLiteralDepth deep.
//
// The text is taken as bytes of an ASCII-compatible encoding (UTF-8, the
// ISO 8859 sets); a text that begins in UTF-16 or UTF-32 is refused.
//
// Pure functions: thread-safe; the scan allocates only for the names, the
// open elements and entity values that hold markup.
#ifndef LM_COMMON_XML_COST_GUARD_H_
#define LM_COMMON_XML_COST_GUARD_H_

#include <cstddef>
#include <string_view>

#include "common/status.h"

namespace lm {

constexpr size_t kMaxXmlAttributes = 256;  // on one element
constexpr size_t kMaxXmlNamespaces = 256;  // declarations in scope at once
constexpr size_t kMaxXmlNames = 4096;      // distinct, in one text
constexpr size_t kMaxXmlLiteralDepth = 8;  // entity values within values

// Ok when libxml2 reads text in linear time; otherwise a failure that says
// why it would not (a short English text). Time and memory linear in the
// size of text; an ok answer allocates nothing beyond the scan's own.
Status CheckXmlCost(std::string_view text);

}  // namespace lm

#endif  // LM_COMMON_XML_COST_GUARD_H_
