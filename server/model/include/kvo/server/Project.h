#pragma once
// CProject (coclass Project): the root of every project tree. It hands out
// the unique identifiers of the project's elements, carries the two
// project identifiers that tie a controller's program to its file, the
// version of the XML document it was read from, the modification date,
// and the project, electrician and customer data as sub-notes 0 to 19.

#include <atomic>
#include <mutex>

#include "kvo/com/Object.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Basic.h"

namespace kvo::server {

// The sub-notes of the project's note.
namespace projectnote {
inline constexpr LONG Number = 0;
inline constexpr LONG Drawing = 1;
inline constexpr LONG Type = 2;
inline constexpr LONG Programmer = 3;
inline constexpr LONG Electrician = 4;  // name; address 5 up to e-mail 11
inline constexpr LONG Customer = 12;    // name; address 13 up to e-mail 19
}  // namespace projectnote

class CProject : public kvo::com::ComExtend<CBasic, IProject> {
 public:
  CProject();

  const CLSID& ClassId() const override { return CLSID_Project; }

  // --- IProject ---
  HRESULT CreateUniqueId(LONG type, LONG* id) override;
  HRESULT GetProjectInfo(BSTR* projectInfo) override;
  HRESULT GetProjectId(LONG* projectId) override;
  HRESULT GetProjectId2(LONG* projectId2) override;
  HRESULT SetProjectId1() override;
  HRESULT SetProjectId2() override;
  HRESULT GetProjectInfoEx(T_ProjectFileInfo* P_PFI) override;
  HRESULT SetModifiedDate(DATE P_Modified) override;
  HRESULT ResetUniqueId() override;
  HRESULT CreateUniqueIdEx(LONG type, LONG mainType, LONG* id) override;

  // --- IPersistElement: the project's own forms ---
  // The text record of versions 1 to 4 (Save writes 4); a stored ini
  // string replaces the creation time stamp only when it is not empty.
  HRESULT Load(IArchive* archive) override;
  // All four tag rows: the root and its three header elements, which are
  // written with the project's data and are no elements of the tree.
  HRESULT ResetDeclared() override;
  // The project's text becomes its modification date ("%04d%02d%02d%02d%02d00").
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // --- the project's data, for the XML attributes and the tests ---
  struct Modified {
    LONG year = 0, month = 0, day = 0, hour = 0, minute = 0;
  };
  LONG UniqueIdCounter() const { return counter_.load(std::memory_order_relaxed); }
  void SetUniqueIdCounter(LONG counter) { counter_.store(counter, std::memory_order_relaxed); }
  void SetProjectIds(LONG id1, LONG id2);
  // The version of the XML document last read into the project; before any,
  // the version this library writes.
  LONG DocumentVersionMajor() const { return docMajor_.load(std::memory_order_relaxed); }
  LONG DocumentVersionMinor() const { return docMinor_.load(std::memory_order_relaxed); }
  void SetDocumentVersion(LONG major, LONG minor);
  Modified ModifiedDate() const;
  void SetModified(const Modified& modified);

  // The version the XML writer puts into every document.
  static constexpr LONG kVersionMajor = 1;
  static constexpr LONG kVersionMinor = 0;

 protected:
  LONG TextRecordVersion() const override { return 4; }
  HRESULT SaveFields(IArchive* archive) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;
  HRESULT WriteDtdTo(const XmlOut& out, LONG level) override;
  HRESULT WriteXmlTo(const XmlOut& out, LONG level) override;

 private:
  static ElementTagTable& Tags();
  static void DeclareAttributes(TagRow& row);

  std::atomic<LONG> counter_{0};
  std::atomic<LONG> id1_{0};
  std::atomic<LONG> id2_{0};
  std::atomic<LONG> docMajor_{kVersionMajor};
  std::atomic<LONG> docMinor_{kVersionMinor};
  mutable std::mutex modifiedLock_;
  Modified modified_;
};

}  // namespace kvo::server
