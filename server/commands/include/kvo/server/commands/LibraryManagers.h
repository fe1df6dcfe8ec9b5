#pragma once
// The private interfaces of the two library managers, published in the
// document as "CMDFBMANAGER" and "CMDFLMANAGER". The insertion, link,
// paste-as-link, store and maintenance commands and the library dialogs
// ask them for the libraries, their command ids and the elements of their
// entries.
//
// Libraries are files of the user-library folder: ".kvb" files hold
// function blocks (records "FB"), ".kvl" files function links (records
// "FL"); every record is one entry with the header values below.

#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerInterfaces.h"

struct ICmdFBManager : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{A9332021-D22B-11D3-AE83-006008C5ECDF}");
  using Base = IUnknown;
  // Every distinct category met while reading, in order of first
  // appearance; E_FAIL past the end.
  virtual HRESULT GetCategory(LONG index, BSTR* category) = 0;
  // The library's file manager (IFileManager2) with a new reference;
  // E_FAIL past the end.
  virtual HRESULT GetLibrary(LONG index, IUnknown** library) = 0;
  // Reopens and rereads every library and rebuilds the main-menu copy.
  virtual HRESULT Reload() = 0;
  // Keeps the first id, the popup name and the menu bar position, reads
  // the libraries and answers how many ids the caller claims from the first
  // id on: the entries and 50 more.
  virtual HRESULT Init(LONG firstId, BSTR popupName, LONG menuPosition, LONG* idCount) = 0;
  // Adds every entry to the menu (the editor's menu object), sorted along
  // its category path; the menu is not emptied first.
  virtual HRESULT AddToMenu(LONG_PTR menu) = 0;
  // The element of the entry of a command id, with new ids of the open
  // project.
  virtual HRESULT CreateEntry(LONG commandId, IBasic** element) = 0;
  // CreateEntry, then the element becomes the parent's last child.
  virtual HRESULT CreateAndInsert(LONG commandId, IBasic* parent, IBasic** element) = 0;
  // E_FAIL when the id has no entry.
  virtual HRESULT GetDescription(LONG commandId, BSTR* description) = 0;
  // Rewrites every library: texts marked for translation ("~text~"), every
  // entry's element passed to the visitor (IVisitor, may be missing), the
  // entries' version set to this library's.
  virtual HRESULT TranslateLibs(IUnknown* visitor, LONG reserved) = 0;

 protected:
  ~ICmdFBManager() = default;
};

struct ICmdFLManager : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{A9332023-D22B-11D3-AE83-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT GetCategory(LONG index, BSTR* category) = 0;
  virtual HRESULT GetLibrary(LONG index, IUnknown** library) = 0;
  // Reopens and rereads the libraries; no menu is built.
  virtual HRESULT Reload() = 0;
  // Keeps the first id of the calling command and answers how many ids it
  // claims from there: the entries and 50 more (the three built-in links
  // fall into that range). Each caller keeps its own range.
  virtual HRESULT Init(LONG firstId, LONG* idCount) = 0;
  // Adds to the popup the links that can be made between the two elements,
  // with the ids of the range of the last Init.
  virtual HRESULT AddToMenu(IBasic* controlling, IBasic* controlled, LONG_PTR menu) = 0;
  // Makes the link the command id stands for (in any caller's range) and
  // inserts it into the tree; E_FAIL when no link was made.
  virtual HRESULT CreateLink(LONG commandId, IBasic* controlling, IBasic* controlled, IBasic** link) = 0;
  virtual HRESULT GetDescription(LONG commandId, BSTR* description) = 0;
  virtual HRESULT TranslateLibs(IUnknown* visitor, LONG reserved) = 0;
  // AddToMenu with the ids of the range that begins at firstId.
  virtual HRESULT AddToMenuFrom(LONG firstId, IBasic* controlling, IBasic* controlled, LONG_PTR menu) = 0;

 protected:
  ~ICmdFLManager() = default;
};

namespace kvo::server {
inline constexpr const char* kFBManagerName = "CMDFBMANAGER";
inline constexpr const char* kFLManagerName = "CMDFLMANAGER";

// The header values of a library entry.
namespace libtag {
inline constexpr const char* HelpId = "HELPID";
inline constexpr const char* VirtualKey = "VKEY";
inline constexpr const char* Modifier = "MODIFIER";
inline constexpr const char* KeyText = "ACCTEXT";
inline constexpr const char* Text = "TEXT";
inline constexpr const char* PrimaryType = "PRIMARYTYPE";
inline constexpr const char* SecondaryType = "SECONDARYTYPE";
inline constexpr const char* Description = "DESCRIBTION";  // spelled so in every library
inline constexpr const char* AppVersion = "APPVERSION";
inline constexpr const char* Category = "CAT";
inline constexpr const char* User = "USER";
inline constexpr const char* Date = "DATE";
}  // namespace libtag

// The filter of the library dialogs that lets every category through; it is
// never a category itself.
inline constexpr const char* kAllCategories = "_All";
}  // namespace kvo::server
