#pragma once
// What the value-element tests share: text records read through the file
// manager from lines as the older tools wrote them, project files written
// and read back, and a tree of elements that a simulation starts on.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "StoredElements.h"
#include "TestElements.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/server/Basic.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Int.h"
#include "kvo/server/Project.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace kvo::testkit {

// The element of one clipboard record: the class line, then `fields`
// (version, texts, numbers, id...). Null when it does not read (*hr says
// why).
inline kvo::com::ComPtr<IBasic> ReadRecord(const kvo::testing::TempDir& dir, REFCLSID clsid,
                                           std::vector<std::string> fields, HRESULT* hr = nullptr) {
  std::vector<std::string> lines = {"<COPY>", "-1", "-1", "$" + kvo::com::GuidToString(clsid)};
  lines.insert(lines.end(), fields.begin(), fields.end());
  lines.push_back("</COPY>");
  const auto file = dir / "record.kvoclp";
  std::ofstream(file, std::ios::binary) << Crlf(lines);
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  kvo::com::ComPtr<IBasic> e;
  HRESULT result = fm->Open(kvo::com::Bstr::FromUtf8(file.string()).Get());
  if (SUCCEEDED(result)) result = fm->CreateElement(0, e.ReleaseAndGetAddressOf());
  if (hr) *hr = result;
  return SUCCEEDED(result) ? e : kvo::com::ComPtr<IBasic>();
}

// The lines of the record the element writes.
inline std::vector<std::string> RecordOf(IBasic* e) {
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  EXPECT_EQ(fm->StoreElement(e, kvo::com::Bstr(u"COPY").Get()), S_OK);
  return fm->Lines();
}

// The top elements of a project file with these bytes.
inline std::vector<kvo::com::ComPtr<IBasic>> ReadProject(const kvo::testing::TempDir& dir, const std::string& bytes,
                                                         HRESULT expected = S_OK) {
  const auto file = dir / "read.kvo";
  std::ofstream(file, std::ios::binary) << bytes;
  kvo::com::ComPtr<IBasic> root;
  EXPECT_EQ(kvo::com::MakeObject<kvo::server::CFileManager>()->OpenEx(
                kvo::com::Bstr::FromUtf8(file.string()).Get(), root.ReleaseAndGetAddressOf()),
            expected);
  std::vector<kvo::com::ComPtr<IBasic>> out;
  for (auto e = ChildOf(root.Get()); e; e = SiblingOf(e.Get())) out.push_back(e);
  return out;
}

// Writes the elements under a project into a file and reads it back: the
// file's bytes and the elements read.
struct XmlRoundTrip {
  std::string bytes;
  std::vector<kvo::com::ComPtr<IBasic>> read;
};
inline XmlRoundTrip RoundTrip(const kvo::testing::TempDir& dir, const std::vector<IBasic*>& elements) {
  auto project = kvo::com::MakeObject<kvo::server::CProject>();
  project->SetProjectIds(1, 2);
  LONG id = 1;
  for (IBasic* e : elements) {
    LONG type = 0;
    e->get_type(&type);
    kvo::server::AsBasic(e)->SetID((id++ << 8) | type);
    project->InsertChild(e, nullptr);
  }
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  EXPECT_EQ(fm->StoreElementXML(project->Self(), kvo::com::Bstr(u"PROJECT").Get()), S_OK);
  const auto file = dir / "values.kvo";
  EXPECT_EQ(fm->Save(kvo::com::Bstr::FromUtf8(file.string()).Get()), S_OK);
  XmlRoundTrip out;
  out.bytes = kvo::sys::ReadFile(file).value_or("");
  out.read = ReadProject(dir, out.bytes);
  return out;
}

// A project file around element lines, without declarations.
inline std::string ProjectWith(const std::string& elements) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
         "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1\" id2=\"_0x2\" "
         "last_unique_id=\"_0x9\">\r\n" +
         elements + "\r\n</revero_project>\r\n";
}

// An integer whose run value is v: the operand of a condition or action.
inline kvo::com::ComPtr<kvo::server::CInt> Operand(LONG v) {
  auto i = kvo::com::MakeObject<kvo::server::CInt>();
  kvo::com::Variant init(std::int32_t{0}), run(static_cast<std::int32_t>(v));
  i->ForceSetValues(&init, &run, nullptr);
  return i;
}
inline IBasic* SelfOf(const kvo::com::ComPtr<kvo::server::CInt>& operand) {
  return operand ? operand->Self() : nullptr;
}

// An automation date.
inline DATE At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *kvo::com::DateFromParts(year, month, day, hour, minute, second);
}

}  // namespace kvo::testkit
