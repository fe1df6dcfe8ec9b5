/*
 * Helpers that read element trees back through IBasic and turn them into names or text a test can
 * compare. ChildNames follows one sibling chain and checks its back links on the way. DumpTree
 * walks a whole subtree in pre-order, numbers the elements and then prints a line for each, so
 * that links show as positions rather than addresses. StoredClasses registers class factories in
 * its constructor and revokes them in its destructor, so it has to live as long as a test creates
 * elements by those class identifiers.
 */
#include "TestElements.h"

#include <map>

#include "StoredElements.h"

#include <gtest/gtest.h>

namespace kvo::testkit {

std::vector<std::string> ChildNames(IBasic* parent) {
  std::vector<std::string> names;
  kvo::com::ComPtr<IBasic> e, prev;
  parent->get_Child(e.ReleaseAndGetAddressOf());
  while (e) {
    kvo::com::ComPtr<IBasic> p, back;
    e->get_Parent(p.ReleaseAndGetAddressOf());
    e->get_PrevSibling(back.ReleaseAndGetAddressOf());
    if (p.Get() != parent) ADD_FAILURE() << TextOf(e.Get()) << " has another parent";
    if (back.Get() != prev.Get()) ADD_FAILURE() << TextOf(e.Get()) << " has a wrong previous sibling";
    names.push_back(TextOf(e.Get()));
    // A chain that runs in a circle never reaches null, so the walk gives up at the 1001st name.
    if (names.size() > 1000) {
      ADD_FAILURE() << "the chain does not end";
      break;
    }
    prev = e;
    kvo::com::ComPtr<IBasic> next;
    e->get_Sibling(next.ReleaseAndGetAddressOf());
    e = next;
  }
  return names;
}

StoredClasses::StoredClasses() {
  auto offer = [&](REFCLSID clsid, kvo::com::CreatorFn create) {
    auto factory = kvo::com::MakeObject<kvo::com::ClassFactory>(create);
    DWORD cookie = 0;
    // A cookie is kept only for a registration that succeeded, so the destructor revokes just
    // those.
    if (CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK)
      cookies_.push_back(cookie);
  };
  offer(CLSID_TestValue, &kvo::com::CreateObject<StoredValue>);
  offer(CLSID_TestLogic, &kvo::com::CreateObject<StoredLogic>);
  offer(CLSID_TestLink, &kvo::com::CreateObject<StoredLink>);
}

StoredClasses::~StoredClasses() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
}

namespace {
std::string Visible(const std::string& text) {
  std::string out;
  // Read as unsigned so that bytes from 0x80 up reach the hex branch with their own value: 0xF8
  // becomes \xF8. Line breaks are escaped too, which keeps an element on one line.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

std::string DumpTree(IBasic* root) {
  std::vector<std::pair<kvo::com::ComPtr<IBasic>, int>> order;
  std::vector<std::pair<kvo::com::ComPtr<IBasic>, int>> work{{kvo::com::ComPtr<IBasic>(root), 0}};
  while (!work.empty()) {
    auto [e, depth] = work.back();
    work.pop_back();
    order.emplace_back(e, depth);
    std::vector<kvo::com::ComPtr<IBasic>> children;
    kvo::com::ComPtr<IBasic> c;
    e->get_Child(c.ReleaseAndGetAddressOf());
    while (c) {
      children.push_back(c);
      kvo::com::ComPtr<IBasic> n;
      c->get_Sibling(n.ReleaseAndGetAddressOf());
      c = n;
    }
    // The stack gives back its last entry first, so children go on in reverse: with A, B, C pushed
    // as C, B, A, the next one taken is A, and A's subtree comes before B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) work.emplace_back(*it, depth + 1);
  }
  std::map<IBasic*, std::size_t> position;
  // Numbered after the walk is complete, because a link may point to an element that is printed
  // later.
  for (std::size_t i = 0; i < order.size(); ++i) position[order[i].first.Get()] = i;
  auto ref = [&](IBasic* target) -> std::string {
    if (!target) return "-";
    auto it = position.find(target);
    return it == position.end() ? "out" : std::to_string(it->second);
  };
  std::string out;
  for (auto& [e, depth] : order) {
    auto* b = kvo::server::AsBasic(e.Get());
    if (!b) {
      // The element still takes a line, so line numbers keep matching the positions.
      out += "?\n";
      continue;
    }
    LONG help = 0;
    b->get_HelpID(&help);
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + kvo::com::GuidToString(b->ClassId()) +
           " [" + Visible(b->Text()) + "|" + Visible(b->DefaultText()) + "|" + Visible(b->IniString()) + "|" +
           Visible(b->Value()) + "|" + Visible(b->Note()) + "] t" + std::to_string(b->Type()) + " m" +
           std::to_string(b->MainType()) + " f" + std::to_string(b->Flags()) + " i" + std::to_string(b->Icon()) +
           " h" + std::to_string(help) + " id" + std::to_string(b->Id()) + " L" + ref(b->LinkPtr()) + " L2" +
           ref(b->Link2Ptr()) + "\n";
  }
  return out;
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace kvo::testkit
