// The file manager: records of the text format in memory, their header
// values, subtrees stored as records and records built into subtrees.

#include "kvo/server/FileManager.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unordered_set>

#include "kvo/server/Guarded.h"
#include "XmlProject.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/Basic.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/server/XmlDescriptor.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::QueryAs;
using namespace detail;
namespace fs = std::filesystem;

namespace {

// --- escapes ----------------------------------------------------------------------

constexpr char kEsc = '\x1B';

void AppendEscaped(std::string& out, char code) {
  out += kEsc;
  out += code;
}

// A text field whose line the reader would take for something else, or
// that would not stay one line.
bool NeedsLineEscape(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  if (first == '$' || first == '<' || first == kEsc) return true;
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string EscapeField(std::string_view text) {
  if (!NeedsLineEscape(text)) return std::string(text);
  std::string out(1, kEsc);
  for (char c : text) {
    if (c == kEsc) {
      AppendEscaped(out, kEsc);
    } else if (c == '\r') {
      AppendEscaped(out, 'r');
    } else if (c == '\n') {
      AppendEscaped(out, 'n');
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != kEsc || i + 1 == body.size()) {
      out += c;
      continue;
    }
    char decoded;
    switch (body[i + 1]) {
      case kEsc: decoded = kEsc; break;
      case 'r': decoded = '\r'; break;
      case 'n': decoded = '\n'; break;
      case 'p': decoded = '|'; break;
      case 'l': decoded = '<'; break;
      case 'g': decoded = '>'; break;
      default:
        out += c;  // not an escape of ours: kept as it stands
        continue;
    }
    out += decoded;
    ++i;
  }
  return out;
}

std::string UnescapeField(std::string_view line) {
  if (line.empty() || line.front() != kEsc) return std::string(line);
  return Unescape(line.substr(1));
}

// A header value is read up to the next "|" and the header must stay one
// line that no reader takes for a closing line.
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case kEsc: AppendEscaped(out, kEsc); break;
      case '|': AppendEscaped(out, 'p'); break;
      case '<': AppendEscaped(out, 'l'); break;
      case '>': AppendEscaped(out, 'g'); break;
      case '\r': AppendEscaped(out, 'r'); break;
      case '\n': AppendEscaped(out, 'n'); break;
      default: out += c;
    }
  }
  return out;
}

// --- numbers ----------------------------------------------------------------------

// A decimal number at the start of a text: blanks, a sign, at least one
// digit; the rest is not read. 32-bit values, the upper unsigned half
// taken as its two's complement.
std::optional<LONG> LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t digits = i;
  std::int64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i++] - '0');
    if (v > 0xFFFFFFFFll) return std::nullopt;
  }
  if (i == digits) return std::nullopt;
  if (negative) {
    if (v > 0x80000000ll) return std::nullopt;
    v = -v;
  }
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
}

// A line that is exactly a decimal number as "%d" writes it.
std::optional<LONG> WholeNumber(std::string_view line) {
  if (line.empty()) return std::nullopt;
  std::size_t i = line.front() == '-' ? 1 : 0;
  if (i == line.size()) return std::nullopt;
  for (std::size_t k = i; k < line.size(); ++k) {
    if (line[k] < '0' || line[k] > '9') return std::nullopt;
  }
  if (line.size() - i > 10) return std::nullopt;
  return LeadingNumber(line);
}

// "$" followed by a class identifier in registry form, nothing else.
std::optional<CLSID> ClassLine(std::string_view line) {
  if (line.size() != 39 || line.front() != '$') return std::nullopt;
  return kvo::com::ParseGuid(line.substr(1));
}

// --- header values --------------------------------------------------------------

struct ValueSpan {
  std::size_t keyBegin;  // the blank before the tag
  std::size_t begin;     // the value's first character
  std::size_t end;       // its closing "|"
};

// The header value of exactly that tag: " TAG=|" up to the next "|".
std::optional<ValueSpan> FindValue(const std::string& line, std::string_view tag) {
  const std::string key = " " + std::string(tag) + "=|";
  const std::size_t p = line.find(key);
  if (p == std::string::npos) return std::nullopt;
  const std::size_t b = p + key.size();
  const std::size_t e = line.find('|', b);
  if (e == std::string::npos) return std::nullopt;
  return ValueSpan{p, b, e};
}

bool IsHeader(const std::string& line) { return !line.empty() && line[0] == '<' && line.compare(0, 2, "</") != 0; }

// The first line of a file with its line end; empty optional when the file
// cannot be read.
std::optional<std::string> FirstLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

enum class FileKind { Unknown, Xml, Text };

FileKind Peek(const std::string& utf8Name, std::optional<std::string>* first = nullptr) {
  if (utf8Name.empty()) return FileKind::Unknown;
  auto line = FirstLine(CFileManager::PathOf(utf8Name));
  if (first) *first = line;
  if (!line) return FileKind::Unknown;
  if (line->compare(0, 5, "<?xml") == 0) return FileKind::Xml;
  if (line->compare(0, 8, "<PROJECT") == 0) return FileKind::Text;
  return FileKind::Unknown;
}

std::string Utf8(BSTR text) { return kvo::com::BstrToUtf8(text); }

void Trace(const std::string& ansi) { kvo::sys::Trace(kvo::sys::AnsiToUtf8(ansi)); }

// The four base values the conditional-program upgrade carries over.
void CopyValues(IBasic* from, IBasic* to) {
  LONG n = 0;
  from->get_MainType(&n);
  to->put_MainType(n);
  Bstr text;
  from->get_Text(text.Out());
  to->put_Text(text.Get());
  from->get_Note(text.Out());
  to->put_Note(text.Get());
  from->get_flags(&n);
  to->put_flags(n);
}

void MoveChildren(IBasic* from, IBasic* to) {
  std::vector<ComPtr<IBasic>> children;
  for (ComPtr<IBasic> c = ChildOf(from); c; c = SiblingOf(c.Get())) children.push_back(c);
  for (auto& c : children) {
    c->Remove();
    to->InsertChild(c.Get(), nullptr);
  }
}

}  // namespace

// --- files ---------------------------------------------------------------------------

fs::path CFileManager::PathOf(const std::string& utf8Name) {
  std::string name = utf8Name;
  std::replace(name.begin(), name.end(), '\\', '/');
  fs::path path(name);
  std::error_code ec;
  if (path.empty() || fs::exists(path, ec)) return path;
  // Folders the installation spells in one case and the callers in another.
  const fs::path base = path.is_absolute() ? path.root_path() : fs::path(".");
  fs::path resolved = kvo::sys::ResolveNoCase(base, path.relative_path());
  return path.is_absolute() ? resolved : resolved.lexically_normal();
}

HRESULT CFileManager::AppendFile(const std::string& utf8Name) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  auto content = kvo::sys::ReadFile(PathOf(utf8Name));
  if (!content) {
    Trace("Error opening file: " + kvo::sys::Utf8ToAnsi(utf8Name));
    return E_FAIL;
  }
  std::string_view rest(*content);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return S_OK;
}

HRESULT CFileManager::Open(BSTR file) {
  return Guarded([&] {
    std::string name = Utf8(file);
    if (name.empty()) return E_FAIL;
    fileName_ = name;
    return AppendFile(name);
  });
}

HRESULT CFileManager::Save(BSTR file) {
  return Guarded([&] {
    if (std::string name = Utf8(file); !name.empty()) fileName_ = std::move(name);
    if (fileName_.empty()) return E_FAIL;
    // The lines go out through a buffer of their own: a copy of the whole
    // file would cost fresh memory with every save.
    auto produce = [this](const kvo::sys::ByteWriter& write) {
      constexpr std::size_t kBuffer = 64 * 1024;
      std::string bytes;
      bytes.reserve(kBuffer + 2);
      for (const auto& line : lines_) {
        if (line.find('\n') == std::string::npos) {
          bytes += line;
        } else {
          // XML declaration blocks carry line breaks of their own.
          for (char c : line) {
            if (c == '\n') bytes += '\r';
            bytes += c;
          }
        }
        bytes += "\r\n";
        if (bytes.size() >= kBuffer) {
          if (!write(bytes)) return false;
          bytes.clear();
        }
      }
      if (!write(bytes)) return false;
      // An XML document is held as the bytes the file gets.
      const std::string_view text = xmlText_.View();
      return text.empty() || write(text);
    };
    // Never destroy the old file: a new one is written beside it and
    // renamed over it only when complete.
    std::string error;
    if (!kvo::sys::WriteFileAtomic(PathOf(fileName_), produce, &error)) {
      Trace("Error saving file: " + kvo::sys::Utf8ToAnsi(fileName_) + ": " + error);
      return E_FAIL;
    }
    return S_OK;
  });
}

HRESULT CFileManager::Close() {
  lines_.clear();
  xmlText_.Clear();
  ResetLists();
  fileName_.clear();
  return S_OK;
}

HRESULT CFileManager::Refresh() {
  if (fileName_.empty()) return E_FAIL;
  const Bstr name = Bstr::FromUtf8(fileName_);
  Close();
  return Open(name.Get());
}

HRESULT CFileManager::Empty() {
  lines_.clear();
  xmlText_.Clear();
  ResetLists();
  return Save(nullptr);
}

HRESULT CFileManager::GetShortFileName(BSTR* name) {
  return Guarded([&] {
    std::string s = fileName_;
    const std::size_t slash = s.find_last_of("\\/");
    if (slash != std::string::npos) s.erase(0, slash + 1);
    if (const std::size_t dot = s.find('.'); dot != std::string::npos) s.erase(dot);
    if (!name) return E_POINTER;
    *name = kvo::com::AllocBstrFromUtf8(s);
    return S_OK;
  });
}

void CFileManager::TakePending() {
  if (!SplitXmlText()) throw std::bad_alloc();
  current_ = static_cast<LONG>(lines_.size());
  // The usual case, a first record, takes the list whole instead of a copy.
  if (lines_.empty()) {
    lines_.swap(pending_);
  } else {
    lines_.insert(lines_.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  }
  ResetLists();
}

void CFileManager::TakeXmlPending() {
  current_ = static_cast<LONG>(lines_.size() + xmlText_.LineCount());
  if (xmlText_.LineCount() == 0) {
    std::swap(xmlText_, xmlPending_);
  } else {
    xmlText_.Append(xmlPending_);
  }
  ResetLists();
}

bool CFileManager::SplitXmlText() const {
  if (xmlText_.LineCount() == 0) return true;
  try {
    const std::string_view text = xmlText_.View();
    std::vector<std::string> more;
    more.reserve(xmlText_.LineCount());
    std::size_t begin = 0;
    for (const std::size_t end : xmlText_.LineEnds()) {
      std::string line(text.substr(begin, end - 2 - begin));
      // A line break inside a line went out as CR LF.
      if (line.find('\n') != std::string::npos) {
        std::size_t to = 0;
        for (std::size_t from = 0; from < line.size(); ++from) {
          if (!(line[from] == '\r' && from + 1 < line.size() && line[from + 1] == '\n')) line[to++] = line[from];
        }
        line.resize(to);
      }
      more.push_back(std::move(line));
      begin = end;
    }
    lines_.reserve(lines_.size() + more.size());
    lines_.insert(lines_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  } catch (const std::bad_alloc&) {
    return false;  // the text stays as it was
  }
  xmlText_ = XmlDocumentText();
  return true;
}

void CFileManager::AddLine(std::string line) {
  if (xmlLines_) {
    xmlPending_.AddLine(line);
  } else {
    pending_.push_back(std::move(line));
  }
}

void CFileManager::ResetLists() {
  pending_.clear();
  stored_.elements.clear();
  xmlPending_.Clear();
  elements_.clear();
  index_.clear();
  indexed_ = false;
  cursor_ = readEnd_ = 0;
}

// --- records and header values --------------------------------------------------------

HRESULT CFileManager::Find(BSTR type, LONG* start) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (!start) return E_POINTER;
  if (*start < 0) return E_FAIL;
  return Guarded([&] {
    const std::string prefix = "<" + Ansi(type);
    for (std::size_t i = static_cast<std::size_t>(*start); i < lines_.size(); ++i) {
      const std::string& line = lines_[i];
      if (line.compare(0, prefix.size(), prefix) == 0 && line.find("</") == std::string::npos) {
        *start = static_cast<LONG>(i);
        current_ = static_cast<LONG>(i);
        return S_OK;
      }
    }
    *start = -1;
    return E_FAIL;
  });
}

HRESULT CFileManager::GetInfoString(BSTR tag, BSTR* value) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (!value) return E_POINTER;
  return Guarded([&] {
    *value = nullptr;
    std::string text;
    HRESULT hr = E_FAIL;
    if (CurrentIsValid()) {
      const std::string& line = lines_[static_cast<std::size_t>(current_)];
      const std::string name = Ansi(tag);
      if (name == "ALL") {
        // The header as it stands, values still escaped, so that a record
        // stored with it carries them over unchanged.
        if (line.size() >= 2) text = line.substr(1, line.size() - 2);
        hr = S_OK;
      } else if (auto v = FindValue(line, name)) {
        text = Unescape(std::string_view(line).substr(v->begin, v->end - v->begin));
        hr = S_OK;
      }
    }
    *value = kvo::com::AllocBstrFromAnsi(text);
    return hr;
  });
}

HRESULT CFileManager::GetInfoLong(BSTR tag, LONG* value) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (!value) return E_POINTER;
  return Guarded([&] {
    if (!CurrentIsValid()) return E_FAIL;
    const std::string& line = lines_[static_cast<std::size_t>(current_)];
    auto v = FindValue(line, Ansi(tag));
    if (!v) return E_FAIL;
    auto n = LeadingNumber(std::string_view(line).substr(v->begin));
    if (!n) return E_FAIL;
    *value = *n;
    return S_OK;
  });
}

HRESULT CFileManager::SetInfoString(BSTR tag, BSTR value) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  return Guarded([&] {
    if (!CurrentIsValid()) return E_FAIL;
    std::string line = lines_[static_cast<std::size_t>(current_)];
    const std::string name = Ansi(tag);
    if (auto old = FindValue(line, name)) line.erase(old->keyBegin, old->end + 1 - old->keyBegin);
    const std::size_t close = line.rfind('>');
    if (close == std::string::npos || close == 0) return E_FAIL;
    line.insert(close, " " + name + "=|" + EscapeValue(Ansi(value)) + "|");
    lines_[static_cast<std::size_t>(current_)] = std::move(line);
    return S_OK;
  });
}

HRESULT CFileManager::SetInfoLong(BSTR tag, LONG value) {
  const Bstr text = Bstr::FromAnsi(std::to_string(value));
  return SetInfoString(tag, text.Get());
}

HRESULT CFileManager::DeleteElement(LONG index) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return E_FAIL;
  const std::size_t first = static_cast<std::size_t>(index);
  if (lines_[first].empty() || lines_[first][0] != '<') return E_FAIL;
  for (std::size_t i = first + 1; i < lines_.size(); ++i) {
    if (!lines_[i].empty() && lines_[i][0] == '<') {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                   lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CFileManager::CheckVersion(LONG* result) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (!result) return E_POINTER;
  *result = 0;
  return Guarded([&] {
    if (!CurrentIsValid()) return E_FAIL;
    auto v = FindValue(lines_[static_cast<std::size_t>(current_)], "APPVERSION");
    if (!v) return E_FAIL;
    const std::string version = lines_[static_cast<std::size_t>(current_)].substr(v->begin, v->end - v->begin);
    const std::string newest = LoadResString(str::AppVersion);
    const std::string oldest = LoadResString(str::OldestAppVersion);
    if (version.size() != 4 || newest.empty() || version[0] > newest[0] || version < oldest) return E_FAIL;
    *result = 1;
    return S_OK;
  });
}

HRESULT CFileManager::Conv2newSep(LONG index) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  auto convert = [](std::string& line) { std::replace(line.begin(), line.end(), '\'', '|'); };
  if (index == -1) {
    for (auto& line : lines_) convert(line);
    return S_OK;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size() || !IsHeader(lines_[static_cast<std::size_t>(index)]))
    return E_FAIL;
  const std::size_t first = static_cast<std::size_t>(index);
  const std::string& header = lines_[first];
  // The header's first word with "/" after its "<" ("<PROJECT>" alone
  // gives "</PROJECT>").
  const std::size_t blank = header.find(' ');
  const std::string closing = "</" + header.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
  for (std::size_t i = first + 1; i < lines_.size(); ++i) {
    if (lines_[i].find(closing) != std::string::npos) {
      for (std::size_t k = first; k < i; ++k) convert(lines_[k]);
      return S_OK;
    }
    // A record ends at the first line that begins with "<": a damaged one
    // without its closing line must not take the next record's lines.
    if (!lines_[i].empty() && lines_[i][0] == '<') break;
  }
  return E_FAIL;  // no end to the record: nothing is touched
}

// --- storing subtrees ---------------------------------------------------------------

HRESULT CFileManager::VisitBasic(IBasic* pItem, LONG*) {
  if (!pItem || !renumber_ || !project_) return S_OK;
  return Guarded([&] {
    LONG type = 0, mainType = 0, id = 0;
    pItem->get_type(&type);
    pItem->get_MainType(&mainType);
    if (SUCCEEDED(project_->CreateUniqueIdEx(type, mainType, &id))) {
      if (auto ident = QueryAs<IIdent>(pItem)) ident->SetID(id);
    }
    return S_OK;
  });
}

namespace {
bool IsLinkType(LONG type) {
  return type == elem::TypeLinkInResource || type == elem::TypeLinkOutResource || type == elem::TypeDoubleLink ||
         type == elem::TypeLinkOutProxy || type == elem::TypeLinkInProxy;
}

// The far end of a link element.
ComPtr<IBasic> PartnerOf(IBasic* link) {
  ComPtr<IBasic> target;
  const LONG type = TypeOf(link);
  if (type == elem::TypeLinkOutProxy || type == elem::TypeLinkInProxy) {
    link->get_Link(target.ReleaseAndGetAddressOf());
  } else {
    link->get_Link2(target.ReleaseAndGetAddressOf());
  }
  return target;
}
}  // namespace

void CFileManager::CollectSubtree(IBasic* item, std::vector<LONG>* ids, std::vector<IBasic*>& links) {
  // The sibling to go on with on each level below item, once the subtree
  // of the element before it is done.
  std::vector<IBasic*> next;
  for (IBasic* e = item;;) {
    if (!e) {
      if (next.empty()) return;
      e = next.back();
      next.pop_back();
      continue;
    }
    CBasic* b = AsBasic(e);
    stored_.elements.push_back({e, b});
    IBasic* child;
    IBasic* sibling;
    LONG id = -1;
    if (b) {
      if (ids && SUCCEEDED(b->GetID(&id))) ids->push_back(id);
      if (IsLinkType(b->Type())) links.push_back(e);
      child = b->FirstChild();
      sibling = b->NextSibling();
    } else {
      if (ids) {
        if (auto ident = QueryAs<IIdent>(e); ident && SUCCEEDED(ident->GetID(&id))) ids->push_back(id);
        // The elements of this library start a new round of declarations
        // with each document; one of another kind keeps its own marks.
        if (auto persist = QueryAs<IPersistElement>(e)) persist->ResetDeclared();
      }
      if (IsLinkType(TypeOf(e))) links.push_back(e);
      child = ChildOf(e).Get();  // the tree keeps them
      sibling = SiblingOf(e).Get();
    }
    if (e != item) next.push_back(sibling);
    e = child;
  }
}

bool CFileManager::Collect(IBasic* item, std::vector<LONG>* ids) {
  ResetLists();
  // Plain pointers: the tree changes only on the thread that stores it,
  // never while it does, and the caller's reference keeps it whole.
  std::vector<IBasic*> links;
  CollectSubtree(item, ids, links);
  IndexElements();
  auto& stored = stored_.elements;
  const std::size_t visited = stored.size();
  // A link whose far end is not stored is not stored either, unless it is
  // the element the caller asked to store: its far end then reads back as
  // no element, like any reference out of the record. Nor is what hangs
  // below an element that was left out. Leaving out one link can leave out
  // the partner of another one met earlier, so the rounds go on until
  // nothing more goes: a pair is stored whole or not at all.
  for (;;) {
    std::unordered_set<IBasic*> dropped;
    for (IBasic* link : links) {
      if (link != item && IndexOf(link) >= 0) {
        ComPtr<IBasic> partner = PartnerOf(link);
        if (!partner || IndexOf(partner.Get()) < 0) dropped.insert(link);
      }
    }
    if (dropped.empty()) break;
    // In store order a parent comes before its children: one pass decides.
    std::vector<StoredElement> kept;
    std::unordered_set<IBasic*> keptSet;
    for (const StoredElement& e : stored) {
      if (dropped.count(e.element) || (!kept.empty() && !keptSet.count(ParentOf(e.element).Get()))) continue;
      keptSet.insert(e.element);
      kept.push_back(e);
    }
    stored.swap(kept);
    IndexElements();
  }
  return stored.size() == visited;
}

HRESULT CFileManager::StoreElement(IBasic* item, BSTR type) {
  if (!item) return E_POINTER;
  return Guarded([&] {
    Collect(item, nullptr);
    const std::string typeText = Ansi(type);
    pending_.push_back("<" + typeText + ">");
    xmlLines_ = false;
    HRESULT hr = S_OK;
    for (std::size_t i = 0; i < stored_.elements.size() && SUCCEEDED(hr); ++i) {
      IBasic* e = stored_.elements[i].element;
      pending_.push_back(std::to_string(i == 0 ? -1 : IndexOf(ParentOf(e).Get())));
      pending_.push_back(std::to_string(IndexOf(PrevOf(e).Get())));
      auto persist = QueryAs<IPersistElement>(e);
      hr = persist ? persist->Save(this) : E_NOINTERFACE;
    }
    if (FAILED(hr)) {
      // A record with a hole would not read back: nothing is added.
      ResetLists();
      return hr;
    }
    pending_.push_back("</" + typeText.substr(0, typeText.find(' ')) + ">");
    TakePending();
    return S_OK;
  });
}

HRESULT CFileManager::StoreElementEx(IBasic* item, BSTR type, IUnknown*) { return StoreElement(item, type); }

HRESULT CFileManager::StoreElementXML(IBasic* item, BSTR) {
  if (!item) return E_POINTER;
  return Guarded([&] {
    const CBasic::StillTree still;
    // The identifiers are gathered while the walk has each element at hand.
    std::vector<LONG> ids;
    const bool whole = Collect(item, &ids);
    auto persist = QueryAs<IPersistElement>(item);
    if (!persist) {
      ResetLists();
      return E_NOINTERFACE;
    }
    if (!whole) {
      // Only the elements the document keeps.
      ids.clear();
      for (const StoredElement& e : stored_.elements) {
        LONG id = -1;
        if (auto ident = QueryAs<IIdent>(e.element); ident && SUCCEEDED(ident->GetID(&id))) ids.push_back(id);
      }
    }
    // The elements write their lines as they are: no escapes of the text
    // format, and only while this document is being made.
    struct XmlMode {
      CFileManager& fm;
      XmlMode(CFileManager& f, bool whole, const std::vector<LONG>& ids) : fm(f) {
        fm.xmlIds_.Assign(ids);
        fm.xmlLines_ = true;
        fm.xmlAllHeld_ = whole;
      }
      ~XmlMode() {
        fm.xmlLines_ = false;
        fm.xmlAllHeld_ = false;
        fm.xmlIds_.Assign({});
      }
    } mode(*this, whole, ids);
    // About a hundred bytes an element: the text grows seldom.
    xmlPending_.Bytes().Reserve(stored_.elements.size() * 128 + 4096);
    xmlPending_.AddLine("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    xmlPending_.AddLine("<!DOCTYPE revero_project [");
    // A new document declares every tag it uses anew.
    CXmlElementDesc::StartDeclarationRound();
    persist->ResetDeclared();
    stored_.Restart();
    HRESULT hr = persist->WriteDtd(this, 1);
    if (SUCCEEDED(hr)) {
      xmlPending_.AddLine("]>");
      stored_.Restart();
      const HRESULT elements = persist->WriteXml(this, 0);
      if (FAILED(elements)) {
        hr = elements;
      } else if (elements != S_OK) {
        hr = S_FALSE;
      }
    }
    if (FAILED(hr)) {
      // Not even the root has an XML form: there is no document.
      ResetLists();
      return hr;
    }
    TakeXmlPending();
    if (hr != S_OK) {
      // The rest of the document stands and can be saved, but the caller
      // must not take it for the whole project.
      Trace("XML document incomplete: an element without an XML form was left out");
      return status::ProjectFileIncomplete;
    }
    return S_OK;
  });
}

bool CFileManager::HoldsElement(IBasic* element) {
  return !xmlLines_ || xmlAllHeld_ || IndexOf(element) >= 0;
}

bool CFileManager::HoldsAll() { return !xmlLines_ || xmlAllHeld_; }

const XmlIdSet* CFileManager::HeldIds() { return xmlLines_ ? &xmlIds_ : nullptr; }

XmlStoreOrder* CFileManager::StoreOrder() { return xmlLines_ ? &stored_ : nullptr; }

LONG CFileManager::IndexOf(IBasic* element) {
  if (!element) return -1;
  if (!indexed_) {
    index_.clear();
    const auto& stored = stored_.elements;
    index_.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) index_.emplace_back(stored[i].element, static_cast<LONG>(i));
    std::sort(index_.begin(), index_.end());
    indexed_ = true;
  }
  auto it = std::lower_bound(index_.begin(), index_.end(), std::make_pair(element, LONG{-1}));
  return it != index_.end() && it->first == element ? it->second : -1;
}

// --- building subtrees ------------------------------------------------------------

namespace {
struct Block {
  std::size_t classLine;
  LONG parent;
  LONG prev;
  CLSID clsid;
  std::size_t end;  // one past the block's last field line
};
}  // namespace

HRESULT CFileManager::BuildRecord(LONG index, ComPtr<IBasic>& root) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  root.Reset();
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return E_FAIL;
  const std::size_t header = static_cast<std::size_t>(index);
  if (!IsHeader(lines_[header])) return E_FAIL;
  std::size_t close = lines_.size();
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    if (!lines_[i].empty() && lines_[i][0] == '<') {
      close = i;
      break;
    }
  }
  if (close == lines_.size()) {
    Trace("Error reading record: no end to " + lines_[header]);
    return E_FAIL;  // cut short
  }

  // The element blocks: two index lines, then "$" and the class identifier.
  // The grammar wants a class line right after the first two; later ones
  // are the "$" lines with two index lines before them, so a text field
  // such as "$Pris" is taken for what it is.
  std::vector<Block> blocks;
  auto blockAt = [&](std::size_t classLine) -> std::optional<Block> {
    auto clsid = ClassLine(lines_[classLine]);
    auto parent = WholeNumber(lines_[classLine - 2]);
    auto prev = WholeNumber(lines_[classLine - 1]);
    if (!clsid || !parent || !prev) return std::nullopt;
    return Block{classLine, *parent, *prev, *clsid, close};
  };
  const bool hasContent = std::any_of(lines_.begin() + static_cast<std::ptrdiff_t>(header) + 1,
                                      lines_.begin() + static_cast<std::ptrdiff_t>(close),
                                      [](const std::string& l) { return !l.empty(); });
  if (!hasContent) return E_FAIL;  // a record without elements
  if (header + 3 >= close) return E_FAIL;
  if (auto first = blockAt(header + 3)) {
    blocks.push_back(*first);
  } else {
    Trace("Error converting CLSID");
    return E_FAIL;
  }
  for (std::size_t line = header + 6; line < close; ++line) {
    if (line < blocks.back().classLine + 3) continue;
    if (auto b = blockAt(line)) {
      blocks.back().end = line - 2;
      blocks.push_back(*b);
    } else if (ClassLine(lines_[line])) {
      // A class line whose index lines are damaged: taking it for fields
      // of the element before would drop an element without a word.
      Trace("Error reading record: no index lines before " + lines_[line] + " at line " + std::to_string(line + 1));
      return E_FAIL;
    }
  }

  // Every element hangs below one that comes before it: under its parent,
  // or after its previous sibling, which must not be the root. So the
  // links can point neither out of the record nor round in a ring.
  const LONG count = static_cast<LONG>(blocks.size());
  for (LONG i = 1; i < count; ++i) {
    const Block& b = blocks[static_cast<std::size_t>(i)];
    const bool parentOk = b.parent >= 0 && b.parent < i;
    const bool prevOk = b.prev == -1 || (b.prev >= 1 && b.prev < i);
    if (!parentOk || !prevOk) {
      Trace("Error reading record: element " + std::to_string(i) + " of " + lines_[header] +
            " refers outside the tree");
      return E_FAIL;
    }
  }

  // Every element exists before the first one loads, so references may
  // point either way.
  ResetLists();
  HRESULT hr = S_OK;
  for (const Block& b : blocks) {
    ComPtr<IBasic> e;
    hr = CreateServerObject(b.clsid, IBasic::iid, e.PutVoid());
    if (FAILED(hr) || !e) {
      char code[32];
      std::snprintf(code, sizeof code, "Error: %X ", static_cast<unsigned>(hr));
      Trace("Error creating element: " + std::string(code) + lines_[b.classLine]);
      ResetLists();
      return E_FAIL;
    }
    elements_.push_back(std::move(e));
  }
  for (LONG i = 1; i < count && SUCCEEDED(hr); ++i) {
    const Block& b = blocks[static_cast<std::size_t>(i)];
    IBasic* e = elements_[static_cast<std::size_t>(i)].Get();
    if (b.prev >= 0) {
      IBasic* prev = elements_[static_cast<std::size_t>(b.prev)].Get();
      hr = prev->InsertSiblingAfter(e, prev);
    } else {
      hr = elements_[static_cast<std::size_t>(b.parent)]->InsertChild(e, nullptr);
    }
  }
  // Each element reads its own block and no further. Lines it leaves are
  // fields of a later version of its class: the next element starts at its
  // own class line all the same.
  for (std::size_t k = 0; k < blocks.size() && SUCCEEDED(hr); ++k) {
    cursor_ = blocks[k].classLine + 1;
    readEnd_ = blocks[k].end;
    auto persist = QueryAs<IPersistElement>(elements_[k].Get());
    hr = persist ? persist->Load(this) : E_NOINTERFACE;
    if (FAILED(hr)) {
      Trace("Error loading element: " + lines_[blocks[k].classLine] + " at line " +
            std::to_string(blocks[k].classLine + 1));
    }
  }
  if (SUCCEEDED(hr)) root = elements_.front();
  // The tree holds the elements now; on a failure the list's references
  // were the last ones and everything built goes with them.
  ResetLists();
  if (FAILED(hr)) return E_FAIL;
  if (upgradePrograms_) UpgradeConditionalPrograms(root);
  return S_OK;
}

HRESULT CFileManager::CreateElement(LONG index, IBasic** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  return Guarded([&] {
    ComPtr<IBasic> root;
    HRESULT hr = BuildRecord(index, root);
    if (FAILED(hr)) return hr;
    *item = root.Detach();
    return S_OK;
  });
}

void CFileManager::Renumber(IBasic* root, IProject* project) {
  project_ = project;
  renumber_ = true;
  LONG route = route::Subtree;
  root->Accept(this, &route);
  renumber_ = false;
  // Only needed for the walk: a kept project would keep its whole tree.
  project_.Reset();
  ResetLists();
}

HRESULT CFileManager::CreateElementEx(LONG index, IUnknown* pProject, IBasic** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  return Guarded([&] {
    ComPtr<IBasic> root;
    HRESULT hr = BuildRecord(index, root);
    if (FAILED(hr)) return hr;
    if (!root) return E_FAIL;
    if (auto project = QueryAs<IProject>(pProject)) Renumber(root.Get(), project.Get());
    *item = root.Detach();
    return S_OK;
  });
}

// --- the conditional-program upgrade ---------------------------------------------

void CFileManager::UpgradeConditionalPrograms(ComPtr<IBasic>& root) {
  if (!root) return;
  // Collect first: the upgrade moves elements around.
  std::vector<ComPtr<IBasic>> programs;
  ComPtr<IVisitAll> walker;
  if (FAILED(CreateServerObject(CLSID_VisitAll, IVisitAll::iid, walker.PutVoid())) || !walker) return;
  const Bstr rule(u"{(T='32')}");
  if (FAILED(walker->start(root.Get(), route::SubtreeAndFollowing, rule.Get()))) return;
  LONG count = 0;
  walker->GetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBasic> p;
    if (SUCCEEDED(walker->GetItem(i, p.ReleaseAndGetAddressOf())) && p) programs.push_back(std::move(p));
  }
  if (programs.empty()) return;
  const fs::path def = kvo::sys::ResolveNoCase(kvo::sys::ProgramFolder(), "Data/progConditional.def");
  for (auto& p : programs) {
    auto fm = kvo::com::MakeObject<CFileManager>();
    if (!fm) return;
    // The template is read as it stands: upgrading it would need itself.
    fm->upgradePrograms_ = false;
    if (FAILED(fm->AppendFile(def.string()))) return;  // no template: nothing changes
    ComPtr<IBasic> t;
    if (FAILED(fm->BuildRecord(0, t)) || !t) continue;
    // Check the shapes before anything moves, so a program is either
    // rebuilt whole or left as it was.
    ComPtr<IBasic> a[4], b[4];
    a[0] = ChildOf(p.Get());
    for (int k = 1; k < 4; ++k) a[k] = SiblingOf(a[k - 1].Get());
    b[0] = ChildOf(t.Get());
    b[1] = ChildOf(ChildOf(SiblingOf(b[0].Get()).Get()).Get());
    for (int k = 2; k < 4; ++k) b[k] = SiblingOf(b[k - 1].Get());
    if (!std::all_of(std::begin(a), std::end(a), [](auto& x) { return bool(x); }) ||
        !std::all_of(std::begin(b), std::end(b), [](auto& x) { return bool(x); })) {
      Trace("Conditional program left as it is: it or the template lacks a part");
      continue;
    }
    const bool isRoot = p.Get() == root.Get();
    if (!isRoot) p->InsertSibling(t.Get(), p.Get());
    CopyValues(p.Get(), t.Get());
    for (int k = 0; k < 4; ++k) {
      CopyValues(a[k].Get(), b[k].Get());
      // An old then-branch was one by its type (203), whatever its
      // MainType said; in the template's container the MainType decides,
      // so it must say then-branch, or the conditions' branch would
      // never run.
      if (TypeOf(a[k].Get()) == elem::TypeCaseLinkHolder) {
        LONG mainType = 0;
        b[k]->get_MainType(&mainType);
        if (mainType != 1 && mainType != 2) b[k]->put_MainType(1);
      }
      MoveChildren(a[k].Get(), b[k].Get());
    }
    if (isRoot) {
      root = t;  // the old program was the whole record: the new one replaces it
    } else {
      p->Remove();
    }
  }
}

// --- projects ---------------------------------------------------------------------

HRESULT CFileManager::CheckTextProjectVersion() {
  Bstr version;
  if (FAILED(GetInfoString(Bstr(u"APPVERSION").Get(), version.Out()))) {
    Conv2newSep(-1);
    if (FAILED(GetInfoString(Bstr(u"APPVERSION").Get(), version.Out()))) return status::ProjectFileUnknownFormat;
  }
  const LONG v = LeadingNumber(version.Ansi()).value_or(0);
  if (v < 1030 || v > 2000) return status::ProjectFileBadVersion;
  return S_OK;
}

HRESULT CFileManager::OpenEx(BSTR P_Filename, IBasic** P_Root) {
  if (!P_Root) return E_POINTER;
  *P_Root = nullptr;
  return Guarded([&]() -> HRESULT {
    const std::string name = Utf8(P_Filename);
    if (!name.empty()) fileName_ = name;
    switch (Peek(name)) {
      case FileKind::Unknown:
        return status::ProjectFileUnknownFormat;
      case FileKind::Xml: {
        // One parse when the file reads whole: the root answers the version
        // check that a header read would have made first. Only a file that
        // fails is read again for its header, which tells a file of a newer
        // major version from a damaged one.
        ComPtr<IBasic> root;
        if (SUCCEEDED(ReadXmlProject(PathOf(name), root.ReleaseAndGetAddressOf())) && root) {
          const HRESULT version = XmlProjectVersion(root.Get());
          if (version != S_OK && version != status::ProjectFileNewerMinor) return version;
          *P_Root = root.Detach();
          return S_OK;
        }
        T_ProjectFileInfo info;
        const HRESULT hr = ReadXmlProjectHeader(PathOf(name), &info);
        SysFreeString(info.customername);
        SysFreeString(info.projectnumber);
        return hr == status::ProjectFileNewerMajor ? hr : status::ProjectFileUnreadable;
      }
      case FileKind::Text:
        break;
    }
    // A reused object starts from this file alone.
    lines_.clear();
    xmlText_.Clear();
    ResetLists();
    if (FAILED(AppendFile(name))) return status::ProjectFileUnreadable;
    LONG pos = 0;
    if (FAILED(Find(Bstr(u"PROJECT").Get(), &pos))) return status::ProjectFileUnknownFormat;
    if (HRESULT hr = CheckTextProjectVersion(); hr != S_OK) return hr;
    ComPtr<IBasic> root;
    if (FAILED(BuildRecord(pos, root)) || !root) return status::ProjectFileUnreadable;
    // A record that holds something else is no project: opened, it would
    // be saved as a document that cannot be opened again.
    auto project = QueryAs<IProject>(root.Get());
    if (!project) {
      Trace("Error reading project: its first element is not a project");
      return status::ProjectFileUnreadable;
    }
    // Projects of the text era get fresh identifiers.
    project->ResetUniqueId();
    Renumber(root.Get(), project.Get());
    project->SetProjectId1();
    project->SetProjectId2();
    *P_Root = root.Detach();
    return S_OK;
  });
}

HRESULT CFileManager::GetProjectFileInfo(BSTR P_Filename, T_ProjectFileInfo* P_PFI) {
  if (!P_PFI) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    const std::string name = Utf8(P_Filename);
    if (!name.empty()) fileName_ = name;
    std::optional<std::string> first;
    switch (Peek(name, &first)) {
      case FileKind::Unknown:
        return status::ProjectFileUnknownFormat;
      case FileKind::Xml:
        return ReadXmlProjectHeader(PathOf(name), P_PFI);
      case FileKind::Text:
        break;
    }
    if (!first) return status::ProjectFileUnreadable;
    lines_.assign(1, *first);  // only the header is read
    xmlText_.Clear();
    ResetLists();
    LONG pos = 0;
    HRESULT hr = S_OK;
    if (FAILED(Find(Bstr(u"PROJECT").Get(), &pos))) hr = status::ProjectFileUnknownFormat;
    if (hr == S_OK) hr = CheckTextProjectVersion();
    if (hr == S_OK) {
      Bstr customer, caseId, lastChange;
      GetInfoString(Bstr(u"CUSTOMER").Get(), customer.Out());
      GetInfoString(Bstr(u"CASEID").Get(), caseId.Out());
      DATE modified = 0;
      if (SUCCEEDED(GetInfoString(Bstr(u"LASTCHANGE").Get(), lastChange.Out())) && lastChange.Length() == 14) {
        const std::string s = lastChange.Ansi();
        if (std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          auto part = [&](std::size_t at, std::size_t n) { return std::stoi(s.substr(at, n)); };
          modified = kvo::com::DateFromParts(part(0, 4), part(4, 2), part(6, 2), part(8, 2), part(10, 2),
                                             part(12, 2))
                         .value_or(0);
        }
      }
      P_PFI->customername = customer.Detach();
      P_PFI->projectnumber = caseId.Detach();
      P_PFI->modified = modified;
    }
    Close();
    return hr;
  });
}

// --- the archive -----------------------------------------------------------------

HRESULT CFileManager::WriteString(BSTR text) {
  return Guarded([&] {
    std::string line = Ansi(text);
    AddLine(xmlLines_ ? std::move(line) : EscapeField(line));
    return S_OK;
  });
}

HRESULT CFileManager::WriteLong(LONG value) {
  return Guarded([&] {
    AddLine(std::to_string(value));
    return S_OK;
  });
}

HRESULT CFileManager::WriteGUID(const GUID* guid) {
  if (!guid) return E_POINTER;
  return Guarded([&] {
    AddLine("$" + kvo::com::GuidToString(*guid));
    return S_OK;
  });
}

HRESULT CFileManager::WriteRef(IBasic* element) {
  return Guarded([&] {
    AddLine(std::to_string(IndexOf(element)));
    return S_OK;
  });
}

// Reads end at the element's own block: a damaged or short block fails the
// element instead of handing it the next element's lines.
HRESULT CFileManager::ReadString(BSTR* text) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (!text) return E_POINTER;
  *text = nullptr;
  if (cursor_ >= readEnd_ || cursor_ >= lines_.size()) return E_FAIL;
  return Guarded([&] {
    *text = kvo::com::AllocBstrFromAnsi(UnescapeField(lines_[cursor_]));
    if (!*text) return E_OUTOFMEMORY;
    ++cursor_;
    return S_OK;
  });
}

HRESULT CFileManager::ReadLong(LONG* value) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (!value) return E_POINTER;
  if (cursor_ >= readEnd_ || cursor_ >= lines_.size()) return E_FAIL;
  auto n = LeadingNumber(lines_[cursor_]);
  if (!n) return E_FAIL;
  *value = *n;
  ++cursor_;
  return S_OK;
}

HRESULT CFileManager::ReadRef(IBasic** element) {
  if (!SplitXmlText()) return E_OUTOFMEMORY;
  if (!element) return E_POINTER;
  if (cursor_ >= readEnd_ || cursor_ >= lines_.size()) return E_FAIL;
  auto n = LeadingNumber(lines_[cursor_]);
  if (!n) return S_OK;  // not a reference: nothing read
  ++cursor_;
  *element = (*n >= 0 && static_cast<std::size_t>(*n) < elements_.size())
                 ? elements_[static_cast<std::size_t>(*n)].Get()
                 : nullptr;
  return S_OK;
}

}  // namespace kvo::server
