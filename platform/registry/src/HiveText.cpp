#include "HiveText.h"

#include <cstdint>
#include <cstdio>

#include "Bytes.h"

namespace kvo::reg::detail {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Appends the escape of `c` when it needs one.
bool AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '"': out += "\\\""; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHexEscape(out, c);
    return true;
  }
  return false;
}

bool NeedsEscape(unsigned char c) { return c == '\\' || c == '"' || c < 0x20 || c == 0x7F; }

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  const char* run = s.data();
  const char* end = run + s.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (NeedsEscape(c)) {
      out.append(run, p);
      AppendEscape(out, c);
      run = p + 1;
    }
  }
  out.append(run, end);
  out += '"';
}

void AppendName(std::string& out, std::string_view name) {
  if (name.empty()) {
    out += '@';
    return;
  }
  const char* begin = name.data();
  const char* last = begin + name.size() - 1;
  const char* run = begin;
  for (const char* p = begin; p <= last; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // "=" would end the name; a leading "[", ";", "#" would make the line
    // a section or a comment, a leading "@" the default value; blanks at
    // either end would be trimmed on reading.
    const bool hex = c == '=' || (p == begin && (c == '[' || c == ';' || c == '#' || c == '@')) ||
                     ((p == begin || p == last) && c == ' ');
    if (hex || NeedsEscape(c)) {
      out.append(run, p);
      if (hex) {
        AppendHexEscape(out, c);
      } else {
        AppendEscape(out, c);
      }
      run = p + 1;
    }
  }
  out.append(run, last + 1);
}

void AppendValue(std::string& out, const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    AppendQuoted(out, *s);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(std::get<std::uint32_t>(value)));
    out += "dword:";
    out += buf;
  }
}

bool HasControlByte(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

void AppendSection(std::string& out, std::string_view path, bool quote) {
  out += '[';
  if (quote) {
    AppendQuoted(out, path);
  } else {
    out += path;
  }
  out += "]\n";
}

// `quote` tells whether `path` must be written quoted; a key's path is its
// parent's and one name more, so each name is looked at once, not once per
// key below it.
void AppendKeys(std::string& out, const Key& key, std::string& path, bool quote) {
  for (const Key& child : key.children.items()) {
    const std::size_t len = path.size();
    if (len > 0) path += '\\';
    path += child.name;
    const bool childQuote = quote || (!path.empty() && path.front() == '"') || HasControlByte(child.name);
    out += '\n';
    AppendSection(out, path, childQuote);
    for (const NamedValue& v : child.values.items()) {
      AppendName(out, v.name);
      out += '=';
      AppendValue(out, v.value);
      out += '\n';
    }
    AppendKeys(out, child, path, childQuote);
    path.resize(len);
  }
}

// Decodes the escape at s[i] ("\") into `out` and moves `i` past it.
bool Unescape(std::string_view s, std::size_t& i, std::string& out, std::string& error) {
  if (i + 1 >= s.size()) {
    error = "a \"\\\" at the end of the line";
    return false;
  }
  const char c = s[i + 1];
  switch (c) {
    case '\\': out += '\\'; break;
    case '"': out += '"'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'x': {
      const int hi = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
      const int lo = i + 3 < s.size() ? HexDigit(s[i + 3]) : -1;
      if (hi < 0 || lo < 0) {
        error = "\"\\x\" without two hexadecimal digits";
        return false;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 4;
      return true;
    }
    default:
      error = std::string("unknown escape \"\\") + c + "\"";
      return false;
  }
  i += 2;
  return true;
}

// Reads the quoted string starting at s[i] ("\"") and moves `i` past the
// closing quote.
bool ReadQuoted(std::string_view s, std::size_t& i, std::string& out, std::string& error) {
  ++i;
  const char* end = s.data() + s.size();
  for (;;) {
    const char* stopAt = bytes::FindFirst(s.data() + i, end, [](bytes::Word w) {
      return bytes::Equal(w, '"') | bytes::Equal(w, '\\');
    });
    if (stopAt == end) break;
    const auto stop = static_cast<std::size_t>(stopAt - s.data());
    out.append(s.data() + i, stop - i);
    i = stop;
    if (s[i] == '"') {
      ++i;
      return true;
    }
    if (!Unescape(s, i, out, error)) return false;
  }
  error = "a quote that is not closed";
  return false;
}

// The whole of `s` as one quoted string.
bool ReadWholeQuoted(std::string_view s, std::string& out, std::string& error) {
  std::size_t i = 0;
  if (!ReadQuoted(s, i, out, error)) return false;
  if (i != s.size()) {
    error = "text after the closing quote";
    return false;
  }
  return true;
}

// The keys of the section read last, root first excluded. A file lists
// parents before children, each section one name longer than one before
// it, so a section that starts with the previous path walks none of it
// again, and no list of its names is made: deep keys make long paths, and
// reading them back must stay linear in the text.
using Chain = std::vector<Key*>;

bool ReadSection(std::string_view line, Key& root, Chain& chain, std::string& error) {
  if (line.back() != ']' || line.size() < 2) {
    error = "a section without its closing \"]\"";
    return false;
  }
  std::string_view inner = line.substr(1, line.size() - 2);
  std::string decoded;
  if (!inner.empty() && inner.front() == '"') {
    if (!ReadWholeQuoted(inner, decoded, error)) return false;
    inner = decoded;
  }
  std::size_t depth = 0;
  ForEachPathPart(inner, [&](std::string_view) { ++depth; });
  if (depth == 0) {
    error = "a section without a key name";
    return false;
  }
  if (depth > kMaxDepth) {
    error = "a key path deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  // Adding a child moves its siblings, never the keys above them: the
  // chain is valid up to the first name that differs, and replaced after it.
  Key* key = &root;
  std::size_t level = 0;
  bool same = true;
  ForEachPathPart(inner, [&](std::string_view part) {
    if (same && level < chain.size() && NoCaseEqual{}(chain[level]->name, part)) {
      key = chain[level];
    } else {
      same = false;
      key = &MakeChild(*key, part);
    }
    if (level < chain.size()) {
      chain[level] = key;
    } else {
      chain.push_back(key);
    }
    ++level;
  });
  chain.resize(level);
  return true;
}

bool ReadDword(std::string_view digits, std::uint32_t& out) {
  if (digits.empty() || digits.size() > 8) return false;
  out = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    out = out * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

bool ReadValueLine(std::string_view line, Key& key, std::string& error) {
  std::string name;
  std::size_t i = 0;
  if (line.front() == '"') {
    if (!ReadQuoted(line, i, name, error)) return false;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] != '=') {
      error = "a quoted name without \"=\" after it";
      return false;
    }
  } else {
    const char* end = line.data() + line.size();
    for (;;) {
      // Past the end after an escape that ends the line: no "=".
      i = i >= line.size() ? line.size()
                           : static_cast<std::size_t>(bytes::FindFirst(line.data() + i, end, [](bytes::Word w) {
                               return bytes::Equal(w, '=') | bytes::Equal(w, '"') | bytes::Equal(w, '\\');
                             }) - line.data());
      if (i == line.size() || line[i] == '=') break;
      if (line[i] == '"') {
        error = "a quote inside a value name";
        return false;
      }
      i += 2;  // an escape: the character after "\\" is never the "="
    }
    if (i >= line.size()) {
      error = "neither a section nor a name=value line";
      return false;
    }
    const std::string_view raw = Trim(line.substr(0, i));
    if (raw.empty()) {
      error = "a value without a name (the default value is written \"@\")";
      return false;
    }
    if (raw != "@") {
      for (std::size_t j = 0;;) {
        const std::size_t stop = raw.find('\\', j);
        name.append(raw.substr(j, stop == std::string_view::npos ? std::string_view::npos : stop - j));
        if (stop == std::string_view::npos) break;
        j = stop;
        if (!Unescape(raw, j, name, error)) return false;
      }
    }
  }

  const std::string_view text = Trim(line.substr(i + 1));
  Value value;
  if (!text.empty() && text.front() == '"') {
    std::string s;
    if (!ReadWholeQuoted(text, s, error)) return false;
    value = std::move(s);
  } else if (text.size() > 6 && NoCaseEqual{}(text.substr(0, 6), "dword:")) {
    std::uint32_t d = 0;
    if (!ReadDword(text.substr(6), d)) {
      error = "\"dword:\" without one to eight hexadecimal digits";
      return false;
    }
    value = d;
  } else {
    error = "a value that is neither a quoted string nor dword:XXXXXXXX";
    return false;
  }
  PutValue(key, name, std::move(value));
  return true;
}

}  // namespace

bool ParseHive(std::string_view text, Key& root, ParseError& error) {
  Chain chain;
  std::size_t lineNo = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    ++lineNo;
    // The line runs to its "\n", one "\r" before that not counted; a tab is
    // the only other control byte a line may hold.
    const char* lineEnd = end;
    const char* next = end;
    for (const char* q = p;;) {
      q = bytes::FindFirst(q, end, bytes::Control);
      if (q == end) break;
      const auto u = static_cast<unsigned char>(*q);
      if (u == '\n' || (u == '\r' && (q + 1 == end || q[1] == '\n'))) {
        lineEnd = q;
        next = u == '\n' || q + 1 == end ? q + 1 : q + 2;
        break;
      }
      if (u != '\t') {
        char buf[64];
        std::snprintf(buf, sizeof buf, "a control byte 0x%02X (not a text line)", u);
        error = {lineNo, buf};
        return false;
      }
      ++q;
    }
    std::string_view line = Trim(std::string_view(p, static_cast<std::size_t>(lineEnd - p)));
    p = next;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    std::string what;
    bool ok;
    if (line.front() == '[') {
      ok = ReadSection(line, root, chain, what);
    } else if (chain.empty()) {
      what = "a value before the first [key] section";
      ok = false;
    } else {
      ok = ReadValueLine(line, *chain.back(), what);
    }
    if (!ok) {
      error = {lineNo, std::move(what)};
      return false;
    }
  }
  return true;
}

std::string FormatHive(const Key& root, std::string_view hiveName) {
  std::string out = "; Halmor registry: ";
  out += hiveName;
  out += '\n';
  std::string path;
  AppendKeys(out, root, path, false);
  return out;
}

}  // namespace kvo::reg::detail
