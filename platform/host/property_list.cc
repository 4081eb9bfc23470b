/*
 * Answers the string value of one top-level key in an XML property list by walking the text once,
 * with one cursor over a borrowed view. Read checks the plist and dict wrappers, and ReadDict
 * collects key and string pairs into a map. Any other value is stepped over by SkipElement, so
 * keys inside nested containers never reach the map. Every helper advances the shared cursor at_.
 * A failure either returns false or parks the cursor past the end, which Read's final position
 * check also rejects.
 */
#include "platform/host/property_list.h"

#include <cstdint>
#include <map>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"

namespace host {

namespace {

// Deeper nesting is taken as malformed rather than followed.
constexpr int kMaxDepth = 64;

// Encodes one code point in one to four bytes chosen by its range. For 0x4E2D the bytes are
// 0xE0|4, 0x80|0x38 and 0x80|0x2D, giving E4 B8 AD.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A recursive-descent reader of the XML a property list uses: elements,
// attributes, text with entities, CDATA, comments, processing instructions
// and a document type declaration without an internal subset.
class Reader {
 public:
  // Keeps only a view, so the caller's buffer must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // The string values of the top-level dictionary; false when malformed.
  bool Read(std::map<std::string, std::string, std::less<>>* strings) {
    SkipMisc();
    std::string name;
    bool empty = false;
    // The plist element needs content; an empty <dict/> inside it is allowed and yields no values.
    if (!StartTag(&name, &empty) || name != "plist" || empty)
      return false;
    SkipMisc();
    if (!StartTag(&name, &empty) || name != "dict")
      return false;
    if (!empty && !ReadDict(strings))
      return false;
    SkipMisc();
    if (!EndTag("plist"))
      return false;
    SkipMisc();
    // Anything but whitespace, comments or declarations after </plist> fails, and so does a cursor
    // that Fail parked past the end.
    return at_ == text_.size();
  }

 private:
  bool Starts(std::string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }

  // Moves past `end`; false when the text ends first.
  bool SkipPast(std::string_view end) {
    const size_t found = text_.find(end, at_);
    if (found == std::string_view::npos)
      return false;
    at_ = found + end.size();
    return true;
  }

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // Whitespace, comments, processing instructions and the doctype.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (Starts("<!--")) {
        if (!SkipPast("-->"))
          return Fail();
      } else if (Starts("<?")) {
        if (!SkipPast("?>"))
          return Fail();
      } else if (Starts("<!DOCTYPE")) {
        if (!SkipPast(">"))
          return Fail();
      } else {
        return;
      }
    }
  }

  // Fail parks the cursor one past the end, and Failed tests for that mark.
  void Fail() { at_ = text_.size() + 1; }
  bool Failed() const { return at_ > text_.size(); }

  // Reads a start tag's name, refusing end tags, comments and declarations. The name stops at '>',
  // '/' or whitespace. Attributes are not parsed, but a quoted value is jumped over whole, so a
  // '>' inside it does not end the tag. For <string/> the byte before '>' is '/', so empty is set.
  bool StartTag(std::string* name, bool* empty) {
    if (Failed() || !Starts("<") || Starts("</") || Starts("<!") || Starts("<?"))
      return false;
    ++at_;
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '>' && text_[at_] != '/' && text_[at_] != ' ' &&
           text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r')
      ++at_;
    *name = std::string(text_.substr(start, at_ - start));
    if (name->empty())
      return false;
    // Attributes, their quoted values may hold '>' or '/'.
    while (at_ < text_.size() && text_[at_] != '>') {
      if (text_[at_] == '"' || text_[at_] == '\'') {
        const char quote = text_[at_++];
        const size_t close = text_.find(quote, at_);
        if (close == std::string_view::npos)
          return false;
        at_ = close + 1;
      } else {
        ++at_;
      }
    }
    if (at_ >= text_.size())
      return false;
    *empty = text_[at_ - 1] == '/';
    ++at_;
    return true;
  }

  // Whitespace is allowed between the name and '>' but not after "</". A longer name such as
  // </dicts> fails at the '>' check.
  bool EndTag(std::string_view name) {
    if (Failed() || !Starts("</"))
      return false;
    at_ += 2;
    if (!Starts(name))
      return false;
    at_ += name.size();
    SkipSpace();
    if (!Starts(">"))
      return false;
    ++at_;
    return true;
  }

  // Decodes one entity at at_ (on '&').
  bool Entity(std::string* out) {
    const size_t semicolon = text_.find(';', at_);
    if (semicolon == std::string_view::npos || semicolon - at_ > 12)
      return false;
    const std::string_view name = text_.substr(at_ + 1, semicolon - at_ - 1);
    at_ = semicolon + 1;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kNamed) {
      if (name == entity) {
        out->push_back(c);
        return true;
      }
    }
    if (name.size() < 2 || name[0] != '#')
      return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
      return false;
    uint32_t code = 0;
    for (char c : digits) {
      int value = -1;
      if (c >= '0' && c <= '9')
        value = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
      if (value < 0)
        return false;
      code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
      if (code > 0x10FFFF)
        return false;
    }
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    AppendUtf8(code, out);
    return true;
  }

  // Text, entities, CDATA and comments up to the end tag of `name`.
  bool TextContent(std::string_view name, std::string* out) {
    while (!Failed() && at_ < text_.size()) {
      if (Starts("</"))
        return EndTag(name);
      if (Starts("<!--")) {
        if (!SkipPast("-->"))
          return false;
      } else if (Starts("<![CDATA[")) {
        const size_t start = at_ + 9;
        at_ = start;
        if (!SkipPast("]]>"))
          return false;
        // at_ now sits past "]]>", so its three bytes are left out.
        out->append(text_.substr(start, at_ - 3 - start));
      } else if (Starts("<")) {
        return false;
      } else if (Starts("&")) {
        if (!Entity(out))
          return false;
      } else {
        out->push_back(text_[at_++]);
      }
    }
    return false;
  }

  // Any content up to the end tag of `name`, checking that it nests.
  bool SkipElement(const std::string& name, int depth) {
    if (depth > kMaxDepth)
      return false;
    std::string ignored;
    while (!Failed() && at_ < text_.size()) {
      if (Starts("</"))
        return EndTag(name);
      if (Starts("<!--") || Starts("<?")) {
        SkipMisc();
      } else if (Starts("<![CDATA[")) {
        if (!SkipPast("]]>"))
          return false;
      } else if (Starts("<")) {
        std::string child;
        bool empty = false;
        if (!StartTag(&child, &empty) || (!empty && !SkipElement(child, depth + 1)))
          return false;
      } else if (Starts("&")) {
        if (!Entity(&ignored))
          return false;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // Alternates key and value until an end tag, which must be </dict>. A string value is stored,
  // and any other value is skipped whole. emplace keeps the first of duplicate keys, and <key/>
  // gives an empty key.
  bool ReadDict(std::map<std::string, std::string, std::less<>>* strings) {
    for (;;) {
      SkipMisc();
      if (Starts("</"))
        return EndTag("dict");
      std::string name;
      bool empty = false;
      std::string key;
      if (!StartTag(&name, &empty) || name != "key" || (!empty && !TextContent("key", &key)))
        return false;
      SkipMisc();
      if (!StartTag(&name, &empty))
        return false;
      if (name == "string") {
        std::string value;
        if (!empty && !TextContent("string", &value))
          return false;
        strings->emplace(std::move(key), std::move(value));
      } else if (!empty && !SkipElement(name, 1)) {
        return false;
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::string> PropertyListString(std::string_view text, std::string_view key) {
  // A binary list is refused by its "bplist" prefix instead of being parsed as XML.
  if (text.substr(0, 6) == "bplist")
    return std::nullopt;
  std::map<std::string, std::string, std::less<>> strings;
  if (!Reader(text).Read(&strings))
    return std::nullopt;
  // The transparent comparator finds a string_view key without building a string.
  auto it = strings.find(key);
  if (it == strings.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::string> ReadPropertyListString(const std::string& path, std::string_view key) {
  std::string text;
  if (!base::ReadFileToStringWithMaxSize(base::FilePath(path), &text, kMaxPropertyListBytes))
    return std::nullopt;
  return PropertyListString(text, key);
}

}  // namespace host
