#include "engine/rich_text_markup.h"

#include <cctype>

namespace engine {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Reads an opening link tag at the start of `s`: its length and id, or 0.
size_t ReadLinkOpen(std::string_view s, std::string& id) {
  if (StartsWithNoCase(s, "<link>")) {
    id.clear();
    return 6;
  }
  if (!StartsWithNoCase(s, "<link=")) return 0;
  size_t i = 6;
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    const size_t close = s.find(s[i], i + 1);
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != '>') return 0;
    id.assign(s.substr(i + 1, close - i - 1));
    return close + 2;
  }
  const size_t close = s.find('>', i);
  if (close == std::string_view::npos) return 0;
  id.assign(s.substr(i, close - i));
  // A bare id stops at the first '>', and a '<' inside it means this was not a tag.
  if (id.find('<') != std::string::npos) return 0;
  return close + 1;
}

}  // namespace

const RichTextLink* RichTextMarkup::LinkAt(size_t offset) const {
  for (const RichTextLink& link : links)
    if (offset >= link.begin && offset < link.end) return &link;
  return nullptr;
}

RichTextMarkup ParseRichTextMarkup(std::string_view source) {
  RichTextMarkup out;
  out.text.reserve(source.size());
  bool open = false;
  auto closeLink = [&] {
    if (!open) return;
    out.links.back().end = out.text.size();
    // A link around nothing cannot be under a pointer.
    if (out.links.back().begin == out.links.back().end) out.links.pop_back();
    open = false;
  };
  std::string id;
  size_t i = 0;
  while (i < source.size()) {
    const size_t lt = source.find('<', i);
    out.text.append(source.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    const std::string_view rest = source.substr(lt);
    if (StartsWithNoCase(rest, "</link>")) {
      closeLink();
      i = lt + 7;
    } else if (const size_t length = ReadLinkOpen(rest, id); length > 0) {
      closeLink();
      out.links.push_back({id, out.text.size(), out.text.size()});
      open = true;
      i = lt + length;
    } else {
      out.text.push_back('<');
      i = lt + 1;
    }
  }
  closeLink();
  return out;
}

}  // namespace engine
