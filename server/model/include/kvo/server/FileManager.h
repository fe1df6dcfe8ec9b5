#pragma once
// The file manager (coclass FileManager): holds a file of the text format
// in memory as its lines, finds records and their header values, turns a
// record into a new element subtree and a subtree into a new record, and
// writes the lines back. Elements write and read their own fields through
// its IArchive; it collects subtrees as an IVisitor.
//
// On disk: Windows-1252 bytes, CR LF after every line. Two things the
// line grammar cannot carry are written as escapes introduced by the byte
// 0x1B, so they read back unchanged while every other text stays
// byte-identical: a text field that holds a line break or begins with "$",
// "<" or that byte; and, inside header values, "|", "<", ">", line breaks
// and that byte.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/XmlDocumentSink.h"

namespace kvo::server {

class CFileManager : public kvo::com::ComObject<IFileManager3, IArchive, IVisitor, IXmlDocumentSink> {
 public:
  // --- IFileManager ---
  HRESULT Open(BSTR file) override;
  HRESULT Find(BSTR type, LONG* start) override;
  HRESULT GetInfoString(BSTR tag, BSTR* value) override;
  HRESULT GetInfoLong(BSTR tag, LONG* value) override;
  HRESULT StoreElement(IBasic* item, BSTR type) override;
  HRESULT CreateElement(LONG index, IBasic** item) override;
  HRESULT Save(BSTR file) override;
  HRESULT SetInfoLong(BSTR tag, LONG value) override;
  HRESULT SetInfoString(BSTR tag, BSTR value) override;
  HRESULT GetShortFileName(BSTR* name) override;
  HRESULT DeleteElement(LONG index) override;
  HRESULT Close() override;
  HRESULT Refresh() override;
  HRESULT Empty() override;

  // --- IFileManager2 ---
  HRESULT CreateElementEx(LONG index, IUnknown* pProject, IBasic** item) override;
  HRESULT StoreElementEx(IBasic* item, BSTR type, IUnknown* pProject) override;
  HRESULT CheckVersion(LONG* result) override;
  HRESULT PeekOpen(BSTR) override { return S_OK; }
  HRESULT Conv2newSep(LONG index) override;

  // --- IFileManager3 ---
  HRESULT StoreElementXML(IBasic* item, BSTR type) override;
  HRESULT OpenEx(BSTR P_Filename, IBasic** P_Root) override;
  HRESULT GetProjectFileInfo(BSTR P_Filename, T_ProjectFileInfo* P_PFI) override;

  // --- IArchive ---
  HRESULT WriteString(BSTR text) override;
  HRESULT WriteLong(LONG value) override;
  HRESULT ReadString(BSTR* text) override;
  HRESULT ReadLong(LONG* value) override;
  HRESULT WriteRef(IBasic* element) override;
  HRESULT ReadRef(IBasic** element) override;
  HRESULT WriteGUID(const GUID* guid) override;

  // --- IVisitor ---
  HRESULT VisitBasic(IBasic* pItem, LONG* route) override;

  // --- IXmlDocumentSink: the XML document being stored ---
  XmlDocumentText& XmlText() override { return xmlPending_; }
  bool HoldsElement(IBasic* element) override;
  bool HoldsAll() override;
  const XmlIdSet* HeldIds() override;
  XmlStoreOrder* StoreOrder() override;

  // The lines held, and the line of the current record.
  const std::vector<std::string>& Lines() const {
    SplitXmlText();
    return lines_;
  }
  LONG CurrentRecord() const { return current_; }

  // A file name as the callers give it (a "\" is a separator; folders are
  // found without case when the exact path does not exist).
  static std::filesystem::path PathOf(const std::string& utf8Name);

 private:
  // Reads a file's lines (CR LF or LF ends) and appends them.
  HRESULT AppendFile(const std::string& utf8Name);
  // The subtree of item in store order, without links that point out of it
  // and without what hangs below them, into stored_; true when nothing was
  // left out. With `ids`, the identifiers of the whole subtree.
  bool Collect(IBasic* item, std::vector<LONG>* ids);
  // The walk of Collect: every element of the subtree into stored_, the
  // link elements among them into `links`.
  void CollectSubtree(IBasic* item, std::vector<LONG>* ids, std::vector<IBasic*>& links);
  // The lines just made become the last record.
  void TakePending();
  // The XML document just made becomes the last record.
  void TakeXmlPending();
  // The XML document held as text becomes lines, for the calls that work
  // on lines: a save that was only stored and written never needs them.
  // False, with nothing changed, when the memory for them is lacking.
  bool SplitXmlText() const;
  // A line written through the archive.
  void AddLine(std::string line);
  void ResetLists();
  // Marks index_ for a rebuild from stored_, which IndexOf makes when it
  // is first asked; the position of an element, or -1.
  void IndexElements() { indexed_ = false; }
  LONG IndexOf(IBasic* element);
  // Builds the subtree of the record whose header is at `index`; the root,
  // or a failure with nothing left behind.
  HRESULT BuildRecord(LONG index, kvo::com::ComPtr<IBasic>& root);
  // Gives every element of the subtree a new identifier of `project`.
  void Renumber(IBasic* root, IProject* project);
  // Rebuilds every old conditional program of the tree from the template
  // in the data folder; the root itself may be replaced.
  void UpgradeConditionalPrograms(kvo::com::ComPtr<IBasic>& root);
  // The record's "APPVERSION", with the old separators converted when it
  // is missing; the result code of OpenEx for the version.
  HRESULT CheckTextProjectVersion();
  bool CurrentIsValid() const { return current_ >= 0 && static_cast<std::size_t>(current_) < lines_.size(); }

  std::string fileName_;  // UTF-8
  // The lines held: lines_, then those of xmlText_, an XML document kept
  // as the text the file holds until a call needs its lines.
  mutable std::vector<std::string> lines_;
  mutable XmlDocumentText xmlText_;
  XmlDocumentText xmlPending_;  // the XML document being made
  LONG current_ = 0;
  std::size_t cursor_ = 0;
  std::size_t readEnd_ = 0;  // reads stop before this line: the end of one element's block
  std::vector<std::string> pending_;
  std::vector<kvo::com::ComPtr<IBasic>> elements_;  // a record being built
  XmlStoreOrder stored_;                             // a subtree being stored
  // Each element of stored_ with its position, sorted by pointer: built
  // once per store, without a node per element.
  std::vector<std::pair<IBasic*, LONG>> index_;
  bool indexed_ = false;
  bool renumber_ = false;
  kvo::com::ComPtr<IProject> project_;
  bool xmlLines_ = false;        // the archive writes XML lines: no escapes
  XmlIdSet xmlIds_;              // the identifiers of the elements of that document
  bool xmlAllHeld_ = false;          // every element of the subtree is in that document
  bool upgradePrograms_ = true;  // off while reading the upgrade's own template
};

}  // namespace kvo::server
