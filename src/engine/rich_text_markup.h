// The markup of rich texts: link tags are taken out of the shown text and
// kept as byte ranges of it. A link is `<link="id">text</link>` (the id in
// double or single quotes, or bare up to the '>'); a link opened while
// another is open closes the first; one left open runs to the end, and a
// closing tag without an open link is dropped. Any other '<' is shown as
// written. The id is kept as written (no unescaping).
// Plain values, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct RichTextLink {
  std::string id;
  size_t begin = 0;  // byte offsets into the shown text
  size_t end = 0;
};

struct RichTextMarkup {
  std::string text;  // what is shown: the source without its tags
  std::vector<RichTextLink> links;

  // The link over the shown text's byte `offset`, or null.
  const RichTextLink* LinkAt(size_t offset) const;
};

RichTextMarkup ParseRichTextMarkup(std::string_view source);

}  // namespace engine
