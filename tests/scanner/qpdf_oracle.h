// What qpdf sees of a file's active content, from its JSON view: JavaScript, a launch action,
// an open action that does more than show a place, an attachment, a link with a dangerous
// scheme. The tests and the corpus benchmark hold the scanner's verdict against it.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixtures.h"

namespace quorvel::test::oracle {

// A parsed JSON value. Members keep document order and any duplicate keys; text holds a String's
// content, a Number as written, or "true"/"false" for a Bool.
struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  std::string text;  // String, and Number as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // Linear search for the first member with the key; nullptr when absent, and on any non-object,
  // whose members are empty.
  const Json* get(std::string_view key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  bool is_string(std::string_view s) const { return type == Type::String && text == s; }
};

// Recursive-descent parser over a string_view it does not own, so the text must outlive the
// reader; i_ is the read position.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}
  // Parses one value, or nullopt on malformed input; text after that value is not looked at.
  std::optional<Json> read() {
    auto v = value(0);
    return v;
  }

 private:
  void space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Reads a quoted string at i_ and decodes escapes; any other escaped character, such as a quote
  // or backslash, is kept as it is. Nullopt when the closing quote is missing.
  std::optional<std::string> string() {
    if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
    ++i_;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\' || i_ >= s_.size()) {
        out += c;
        continue;
      }
      c = s_[i_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) return std::nullopt;
          unsigned cp = static_cast<unsigned>(std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16));
          i_ += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            const unsigned lo = static_cast<unsigned>(std::stoul(std::string(s_.substr(i_ + 2, 4)), nullptr, 16));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i_ += 6;
          }
          // Encodes the code point as UTF-8 in one to four bytes: 0xE9 becomes 0xC3 0xA9.
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: out += c;
      }
    }
    if (i_ >= s_.size()) return std::nullopt;
    ++i_;
    return out;
  }
  // Parses any value; depth stops the recursion past 500 levels of nesting.
  std::optional<Json> value(int depth) {
    if (depth > 500) return std::nullopt;
    space();
    if (i_ >= s_.size()) return std::nullopt;
    Json v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.type = Json::Type::Object;
      space();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return v;
      }
      for (;;) {
        space();
        auto key = string();
        space();
        if (!key || i_ >= s_.size() || s_[i_] != ':') return std::nullopt;
        ++i_;
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        v.members.emplace_back(std::move(*key), std::move(*item));
        space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return v;
        }
        return std::nullopt;
      }
    }
    if (c == '[') {
      ++i_;
      v.type = Json::Type::Array;
      space();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return v;
      }
      for (;;) {
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        v.items.push_back(std::move(*item));
        space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return v;
        }
        return std::nullopt;
      }
    }
    if (c == '"') {
      auto t = string();
      if (!t) return std::nullopt;
      v.type = Json::Type::String;
      v.text = std::move(*t);
      return v;
    }
    // Anything else is a bare word running up to white space, a comma or a closing bracket.
    const std::size_t start = i_;
    while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_])) && s_[i_] != ',' && s_[i_] != ']' &&
           s_[i_] != '}')
      ++i_;
    const std::string_view w = s_.substr(start, i_ - start);
    if (w == "null") return v;
    if (w == "true" || w == "false") {
      v.type = Json::Type::Bool;
      v.text = std::string(w);
      return v;
    }
    // A value missing before a comma or bracket gives an empty word and fails; any other word is
    // kept as a Number in its written form.
    if (w.empty()) return std::nullopt;
    v.type = Json::Type::Number;
    v.text = std::string(w);
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// What the oracle found: active holds each kind found, in the order found.
struct Seen {
  bool readable = false;  // qpdf gave a JSON view at all
  std::vector<std::string> active;  // what it shows, one word each
  // Set when the open action only shows a place, which is not counted as active.
  bool destination_open_action = false;
  bool any() const { return !active.empty(); }
};

// The text of a string as qpdf's JSON gives it: "u:" text, or "b:" hexadecimal bytes.
inline std::string string_value(const std::string& s) {
  // Example: "b:4a53" gives "JS"; an odd trailing digit is dropped, and text with neither prefix
  // comes back unchanged.
  if (s.rfind("u:", 0) == 0) return s.substr(2);
  if (s.rfind("b:", 0) == 0) {
    std::string out;
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
  }
  return s;
}

inline bool dangerous_scheme(std::string text) {
  // Leading ASCII white space, as links are trimmed before use; the scheme in any case.
  std::size_t k = 0;
  while (k < text.size() && (text[k] == ' ' || (text[k] >= '\t' && text[k] <= '\r'))) ++k;
  text = text.substr(k);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only these four prefixes count; any other scheme is not dangerous here.
  for (const char* s : {"javascript:", "file:", "data:", "vbscript:"}) {
    if (text.rfind(s, 0) == 0) return true;
  }
  return false;
}

// Indexes qpdf's JSON v2 output: the second item of the "qpdf" array maps "obj:N G R" keys and
// "trailer" to objects, keeping each value or stream dictionary. It holds pointers into the given
// Json, which must outlive the View.
class View {
 public:
  explicit View(const Json& root) {
    if (const Json* q = root.get("qpdf"); q && q->type == Json::Type::Array && q->items.size() >= 2) {
      for (const auto& [key, obj] : q->items[1].members) {
        const Json* v = obj.get("value");
        if (!v) {
          if (const Json* st = obj.get("stream")) v = st->get("dict");
        }
        if (!v) continue;
        // Dropping "obj:" leaves "N G R", the same text a reference carries, so resolve can look
        // it up directly.
        if (key.rfind("obj:", 0) == 0) objects_[key.substr(4)] = v;
        if (key == "trailer") trailer_ = v;
      }
    }
    // A non-empty attachments object counts as one attachment.
    if (const Json* a = root.get("attachments"); a && a->type == Json::Type::Object && !a->members.empty())
      seen_.active.push_back("attachment");
  }

  // Walks every indexed object for active keys, then checks the catalog's /OpenAction: one that
  // only shows a place sets the flag, any other is active.
  Seen seen() {
    for (const auto& [ref, v] : objects_) walk(*v, 0);
    if (trailer_) {
      const Json* root = resolve(trailer_->get("/Root"));
      if (root) {
        if (const Json* open = root->get("/OpenAction")) {
          if (shows_place(open, 0)) {
            seen_.destination_open_action = true;
          } else {
            seen_.active.push_back("open action");
          }
        }
      }
    }
    return seen_;
  }

 private:
  // Follows reference strings ending in " R" through objects_, at most 16 hops; an unknown
  // reference gives nullptr.
  const Json* resolve(const Json* v, int depth = 0) const {
    while (v && v->type == Json::Type::String && v->text.size() > 2 && v->text.ends_with(" R") && depth++ < 16) {
      const auto it = objects_.find(v->text);
      v = it == objects_.end() ? nullptr : it->second;
    }
    return v;
  }
  // A destination is a non-empty array or a string naming one.
  bool destination(const Json* d) const {
    d = resolve(d);
    if (!d) return false;
    if (d->type == Json::Type::Array) return !d->items.empty();
    return d->type == Json::Type::String;  // a name or a string naming one
  }
  // An open action shows a place when it is itself a destination, or a /GoTo action with a valid
  // /D and no /Next chain.
  bool shows_place(const Json* open, int depth) const {
    open = resolve(open);
    if (!open || depth > 8) return false;
    if (open->type != Json::Type::Object) return destination(open);
    const Json* s = resolve(open->get("/S"));
    return s && s->is_string("/GoTo") && !open->get("/Next") && open->get("/D") && destination(open->get("/D"));
  }
  // Visits every value under v, stopping past 200 levels, and records keys marking active content;
  // references need not be followed, as every object is walked from objects_.
  void walk(const Json& v, int depth) {
    if (depth > 200) return;
    if (v.type == Json::Type::Array) {
      for (const Json& item : v.items) walk(item, depth + 1);
      return;
    }
    if (v.type != Json::Type::Object) return;
    for (const auto& [key, item] : v.members) {
      if (key == "/JS") add("JavaScript");
      // substr(1) drops the slash: "/Launch" is recorded as "Launch".
      if (key == "/S" && (item.is_string("/JavaScript") || item.is_string("/Launch"))) add(item.text.substr(1));
      if (key == "/EF" || key == "/EmbeddedFiles") add("attachment");
      if (key == "/Subtype" && item.is_string("/FileAttachment")) add("attachment");
      if (key == "/URI") {
        const Json* u = resolve(&item);
        // The link's text, decoded from qpdf's "u:" or "b:" form, is tested for a dangerous
        // scheme.
        if (u && u->type == Json::Type::String && dangerous_scheme(string_value(u->text))) add("link");
      }
      walk(item, depth + 1);
    }
  }
  // Records each kind only once.
  void add(const std::string& what) {
    if (std::find(seen_.active.begin(), seen_.active.end(), what) == seen_.active.end()) seen_.active.push_back(what);
  }

  std::map<std::string, const Json*> objects_;
  const Json* trailer_ = nullptr;
  Seen seen_;
};

// qpdf's view of the file at path (read with the empty password).
inline Seen qpdf_sees(const std::string& path) {
  std::string out;
  // Asks only for the qpdf and attachments keys of the JSON version 2 view.
  const int rc = run_program({"qpdf", "--no-warn", "--json=2", "--json-key=qpdf", "--json-key=attachments", path}, &out);
  // none keeps readable false, marking a file qpdf could not show.
  Seen none;
  // 0 and 3 (warnings) give a view; 2 is an error.
  if ((rc != 0 && rc != 3) || out.empty()) return none;
  auto root = JsonReader(out).read();
  if (!root) return none;
  View view(*root);
  Seen s = view.seen();
  // Set only once a view was parsed, even when nothing active was found.
  s.readable = true;
  return s;
}

}  // namespace quorvel::test::oracle
