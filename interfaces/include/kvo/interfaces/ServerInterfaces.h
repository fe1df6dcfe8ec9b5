#pragma once
// The interfaces of the library Server: the project elements, the tree
// visitor, the file manager and its archive, the project, the commands
// and the simulator. Methods stand in slot order; texts cross as BSTR,
// values as VARIANT; an address or handle is a pointer-sized LONG_PTR.

#include "kvo/com/Bstr.h"
#include "kvo/com/Unknown.h"
#include "kvo/com/Variant.h"

struct IBasic;
struct IVisitor;
struct ISimulator;
struct IArchive;
struct IXmlIdMap;
struct IXmlAttributes;
struct IConnectionStateCallback;

// --- the element interfaces -------------------------------------------------

// Every project element; dual (its dispatch identifiers below).
struct IBasic : IDispatch {
  static constexpr IID iid = kvo::com::MakeGuid("{6D15B41E-C59C-11D2-AA61-006008C5ECDF}");
  using Base = IDispatch;
  virtual HRESULT get_Icon(LONG* icon) = 0;
  virtual HRESULT put_Icon(LONG icon) = 0;
  virtual HRESULT get_Text(BSTR* text) = 0;
  virtual HRESULT put_Text(BSTR text) = 0;
  virtual HRESULT get_Parent(IBasic** parent) = 0;
  virtual HRESULT put_Parent(IBasic* parent) = 0;
  virtual HRESULT get_Child(IBasic** child) = 0;
  virtual HRESULT put_Child(IBasic* child) = 0;
  virtual HRESULT get_Sibling(IBasic** sibling) = 0;
  virtual HRESULT put_Sibling(IBasic* sibling) = 0;
  virtual HRESULT get_PrevSibling(IBasic** prevSibling) = 0;
  virtual HRESULT put_PrevSibling(IBasic* prevSibling) = 0;
  virtual HRESULT InsertChild(IBasic* pChild, IBasic* pInsertBeforeChild) = 0;
  virtual HRESULT InsertSibling(IBasic* pSibling, IBasic* pInsertBeforeSibling) = 0;
  virtual HRESULT Delete() = 0;
  virtual HRESULT NotifyDelete(LONG first) = 0;
  virtual HRESULT Remove() = 0;
  virtual HRESULT UnDelete() = 0;
  virtual HRESULT NotifyUnDelete(LONG first) = 0;
  virtual HRESULT id() = 0;
  virtual HRESULT get_type(LONG* type) = 0;
  virtual HRESULT put_type(LONG type) = 0;
  virtual HRESULT get_flags(LONG* flags) = 0;
  virtual HRESULT put_flags(LONG flags) = 0;
  virtual HRESULT get_MainType(LONG* mainType) = 0;
  virtual HRESULT put_MainType(LONG mainType) = 0;
  virtual HRESULT get_Note(BSTR* note) = 0;
  virtual HRESULT put_Note(BSTR note) = 0;
  virtual HRESULT get_DefaultText(BSTR* text) = 0;
  virtual HRESULT put_DefaultText(BSTR text) = 0;
  virtual HRESULT get_IniString(BSTR* text) = 0;
  virtual HRESULT put_IniString(BSTR text) = 0;
  virtual HRESULT InsertSiblingAfter(IBasic* pSibling, IBasic* pInsertAfterSibling) = 0;
  virtual HRESULT get_Link(IBasic** link) = 0;
  virtual HRESULT put_Link(IBasic* link) = 0;
  virtual HRESULT get_Value(BSTR* value) = 0;
  virtual HRESULT put_Value(BSTR value) = 0;
  virtual HRESULT get_HelpID(LONG* helpId) = 0;
  virtual HRESULT put_HelpID(LONG helpId) = 0;
  virtual HRESULT get_COM_ID(BSTR* text) = 0;
  virtual HRESULT put_COM_ID(BSTR text) = 0;
  virtual HRESULT get_LibID(LONG* libId) = 0;
  virtual HRESULT put_LibID(LONG libId) = 0;
  virtual HRESULT GetTipText(LONG tipFlags, BSTR* pVal) = 0;
  virtual HRESULT GetChildCount(LONG* count) = 0;
  virtual HRESULT GetChildIndex(IBasic* pChild, LONG* index) = 0;
  virtual HRESULT GetFirst(LONG type, IBasic** pItem) = 0;
  virtual HRESULT get_Link2(IBasic** link) = 0;
  virtual HRESULT put_Link2(IBasic* link) = 0;
  virtual HRESULT GetNextSiblingType(LONG type, IBasic** pItem) = 0;
  virtual HRESULT WarnBeforeDelete(BSTR* pWarning, LONG* warn) = 0;
  virtual HRESULT GetRefCount(ULONG* refCount) = 0;
  virtual HRESULT UnRemove() = 0;
  virtual HRESULT SetFlag(LONG flags) = 0;
  virtual HRESULT ResetFlag(LONG flags) = 0;
  virtual HRESULT SwapData(LONG flags, IBasic* pSource) = 0;
  virtual HRESULT GetFirstOfTwo(LONG type1, LONG type2, IBasic** pItem) = 0;
  virtual HRESULT SearchText(BSTR text, IBasic** pItem) = 0;
  // pChild and pSibling come without a reference: the caller must not release them.
  virtual HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay,
                              BSTR* pTreeText, IBasic** pChild, IBasic** pSibling) = 0;
  virtual HRESULT GetNextItem(IBasic* pStop, IBasic** pNext) = 0;
  virtual HRESULT GetFirstSibling(IBasic* pStop, IBasic** pFirst) = 0;
  virtual HRESULT GetLevel(LONG type, LONG* level) = 0;
  virtual HRESULT GetStateIcon(LONG viewMode, LONG* icon) = 0;
  virtual HRESULT EditProp(IUnknown* pDoc, LONG* canEdit) = 0;
  virtual HRESULT RunTimeInitialize(IUnknown* pDoc) = 0;
  virtual HRESULT get_Properties(BSTR* properties) = 0;
  virtual HRESULT put_Properties(BSTR properties) = 0;
  virtual HRESULT GetFormattedText(LONG flags, BSTR* pText) = 0;
  virtual HRESULT GetSubNote(LONG index, BSTR* pSubNote) = 0;
  virtual HRESULT PutSubNote(LONG index, BSTR subNote) = 0;
  virtual HRESULT SetSimPtr(ISimulator* pSimulator) = 0;
  virtual HRESULT Accept(IVisitor* pVisitor, LONG* route) = 0;

 protected:
  ~IBasic() = default;
};

// Dispatch identifiers of IBasic (a property's put shares its get's).
namespace kvo::basic_dispid {
inline constexpr DISPID Base = 0x60020000;
// The identifier of slot n (1 to 61) of the table of IBasic methods.
constexpr DISPID Slot(int n) { return Base + n - 1; }
inline constexpr DISPID Icon = Slot(1);
inline constexpr DISPID Text = Slot(3);
inline constexpr DISPID Parent = Slot(5);
inline constexpr DISPID Child = Slot(7);
inline constexpr DISPID Sibling = Slot(9);
inline constexpr DISPID PrevSibling = Slot(11);
inline constexpr DISPID InsertChild = Slot(13);
inline constexpr DISPID InsertSibling = Slot(14);
inline constexpr DISPID Delete = Slot(15);
inline constexpr DISPID NotifyDelete = Slot(16);
inline constexpr DISPID Remove = Slot(17);
inline constexpr DISPID UnDelete = Slot(18);
inline constexpr DISPID NotifyUnDelete = Slot(19);
inline constexpr DISPID Id = Slot(20);
inline constexpr DISPID Type = Slot(21);
inline constexpr DISPID Flags = Slot(23);
inline constexpr DISPID MainType = Slot(25);
inline constexpr DISPID Note = Slot(27);
inline constexpr DISPID DefaultText = Slot(29);
inline constexpr DISPID IniString = Slot(31);
inline constexpr DISPID InsertSiblingAfter = Slot(33);
inline constexpr DISPID Link = Slot(34);
inline constexpr DISPID Value = Slot(36);
inline constexpr DISPID HelpID = Slot(38);
inline constexpr DISPID COM_ID = Slot(40);
inline constexpr DISPID LibID = Slot(42);
inline constexpr DISPID GetTipText = Slot(44);
inline constexpr DISPID GetChildCount = Slot(45);
inline constexpr DISPID GetChildIndex = Slot(46);
inline constexpr DISPID GetFirst = Slot(47);
inline constexpr DISPID Link2 = Slot(48);
inline constexpr DISPID GetNextSiblingType = Slot(50);
inline constexpr DISPID WarnBeforeDelete = Slot(51);
inline constexpr DISPID GetRefCount = Slot(52);
inline constexpr DISPID UnRemove = Slot(53);
inline constexpr DISPID SetFlag = Slot(54);
inline constexpr DISPID ResetFlag = Slot(55);
inline constexpr DISPID SwapData = Slot(56);
inline constexpr DISPID GetFirstOfTwo = Slot(57);
inline constexpr DISPID SearchText = Slot(58);
inline constexpr DISPID GetTreeInfo = Slot(59);
inline constexpr DISPID GetNextItem = Slot(60);
inline constexpr DISPID GetFirstSibling = Slot(61);
inline constexpr DISPID GetLevel = 1;
inline constexpr DISPID GetStateIcon = 2;
inline constexpr DISPID EditProp = 3;
inline constexpr DISPID RunTimeInitialize = 4;
inline constexpr DISPID Properties = 5;
inline constexpr DISPID GetFormattedText = 6;
inline constexpr DISPID GetSubNote = 7;
inline constexpr DISPID PutSubNote = 8;
inline constexpr DISPID SetSimPtr = 9;
inline constexpr DISPID Accept = 10;
}  // namespace kvo::basic_dispid

struct IIdent : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{3FC2C295-17E9-11D3-AAB1-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT GetID(LONG* id) = 0;
  virtual HRESULT SetID(LONG id) = 0;

 protected:
  ~IIdent() = default;
};

struct ISysInfo : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{3BAFAD87-078D-11D3-AAA2-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Event(LONG event) = 0;
  virtual HRESULT SetDocumentPtr(IUnknown* pDocument) = 0;

 protected:
  ~ISysInfo() = default;
};

// System events the document sends to every element.
namespace kvo::sysevent {
inline constexpr LONG StartUp = 1;
inline constexpr LONG MainWindowClosing = 2;
inline constexpr LONG ProjectChanged = 3;
}  // namespace kvo::sysevent

struct IProperties : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{6EC20C65-F1B8-11D3-AEA4-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Edit(IUnknown* pCmdStore, IUnknown* pDocument, IUnknown* pCmd, LONG flags) = 0;
  virtual HRESULT Undo() = 0;
  virtual HRESULT Redo() = 0;

 protected:
  ~IProperties() = default;
};

// The value interface of resources, links and logic elements.
struct IRes : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{F7E59FE1-ECBF-11D2-AA85-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT AddLink(IBasic* pClient, LONG linkType) = 0;
  virtual HRESULT RemoveLink(IBasic* pClient) = 0;
  virtual HRESULT GetMethodLink(IBasic** pMethod) = 0;
  virtual HRESULT GetParLink(IBasic** pMethod) = 0;
  virtual HRESULT GetLinkLinks(IBasic** pItem) = 0;
  virtual HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) = 0;
  virtual HRESULT Execute(LONG* info, LONG methodId, IBasic* pParam, LONG* counter) = 0;
  virtual HRESULT GetRunValue(VARIANT* pValue) = 0;
  virtual HRESULT Evaluate(LONG* info, LONG methodId, IBasic* pParam, LONG* counter, LONG* pResult) = 0;
  virtual HRESULT SetRunValue(VARIANT* pValue) = 0;
  virtual HRESULT GetInitValue(VARIANT* pValue) = 0;
  virtual HRESULT GetValueStr(BSTR* pVal) = 0;
  virtual HRESULT SetInitValue(VARIANT* pValue) = 0;
  virtual HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) = 0;
  virtual HRESULT GetMinValue(VARIANT* pValue) = 0;
  virtual HRESULT GetMaxValue(VARIANT* pValue) = 0;
  virtual HRESULT GetResourceValues(VARIANT* initValue, VARIANT* runValue, VARIANT* stateValue) = 0;
  virtual HRESULT GetValueString(BSTR* pValue, BSTR* pValueString) = 0;
  virtual HRESULT IsValueEqual(VARIANT* pValue, LONG* pResult) = 0;
  virtual HRESULT EditValue(BSTR* pCurrentValue, BSTR* pNewValue) = 0;
  virtual HRESULT GetValueFromString(BSTR* valueStr, VARIANT* pValue) = 0;

 protected:
  ~IRes() = default;
};

// Link types of IRes::AddLink.
namespace kvo::linktype {
inline constexpr LONG Method = 1;     // the client's Link is the resource
inline constexpr LONG Parameter = 2;  // the client's Link2 is the resource
}  // namespace kvo::linktype

// The logic of events, conditions, actions and their containers.
struct IMethod : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{F7E59FE3-ECBF-11D2-AA85-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) = 0;
  virtual HRESULT Execute(LONG* info, LONG* counter) = 0;

 protected:
  ~IMethod() = default;
};

// --- the tree visitor --------------------------------------------------------

struct IVisitAll : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{9DBB2255-90F9-11D3-AE43-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT start(IBasic* pStartItem, LONG route, BSTR ruleString) = 0;
  virtual HRESULT GetItem(LONG index, IBasic** pItem) = 0;
  virtual HRESULT GetCount(LONG* count) = 0;

 protected:
  ~IVisitAll() = default;
};

struct IVisitor : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{5E2F8AF3-9039-11D3-AE42-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT VisitBasic(IBasic* pItem, LONG* route) = 0;

 protected:
  ~IVisitor() = default;
};

// Routes of IBasic::Accept and IVisitAll::start.
namespace kvo::route {
inline constexpr LONG None = 0;
inline constexpr LONG SubtreeAndFollowing = 1;  // the element, its subtree, its following siblings with theirs
inline constexpr LONG Ancestors = 2;            // the element and its ancestors up to the root
inline constexpr LONG Following = 3;            // the element and its following siblings
inline constexpr LONG Subtree = 4;              // the element and its subtree
inline constexpr LONG Children = 5;             // the element's direct children only
}  // namespace kvo::route

// --- persistence ---------------------------------------------------------------

// The file manager's line archive through which elements write and read
// their text records.
struct IArchive : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{2D766D73-5B81-11D3-AAF4-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT WriteString(BSTR text) = 0;
  virtual HRESULT WriteLong(LONG value) = 0;
  virtual HRESULT ReadString(BSTR* text) = 0;
  virtual HRESULT ReadLong(LONG* value) = 0;
  virtual HRESULT WriteRef(IBasic* element) = 0;
  virtual HRESULT ReadRef(IBasic** element) = 0;
  virtual HRESULT WriteGUID(const GUID* guid) = 0;

 protected:
  ~IArchive() = default;
};

// The attribute list of one XML element as the project reader reports it:
// local names and values with entity references replaced, declared
// defaults included for omitted attributes. Texts stay valid for the call.
struct IXmlAttributes : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{6A4C3848-4EFB-4F17-9ACC-F00089D0D5FF}");
  using Base = IUnknown;
  virtual HRESULT GetLength(int* length) = 0;
  virtual HRESULT GetLocalName(int index, const OLECHAR** name, int* nameLength) = 0;
  virtual HRESULT GetValue(int index, const OLECHAR** value, int* valueLength) = 0;

 protected:
  ~IXmlAttributes() = default;
};

// The identifier look-up of the project reader.
struct IXmlIdMap : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{1FB35796-B3DF-4CF5-91CD-AB47A6F5C363}");
  using Base = IUnknown;
  // The element registered with that identifier (no reference added), or null.
  virtual HRESULT Lookup(LONG id, IBasic** element) = 0;

 protected:
  ~IXmlIdMap() = default;
};

// The persistence of every element class.
struct IPersistElement : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{40E47953-D876-11D3-AE8B-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Load(IArchive* archive) = 0;
  virtual HRESULT Save(IArchive* archive) = 0;
  virtual HRESULT ResetDeclared() = 0;
  virtual HRESULT WriteDtd(IArchive* writer, LONG level) = 0;
  virtual HRESULT WriteXml(IArchive* writer, LONG level) = 0;
  virtual HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) = 0;
  virtual HRESULT ResolveLinks(IXmlIdMap* map) = 0;

 protected:
  ~IPersistElement() = default;
};

// A number that moves whenever anything an element or an element below it
// shows in a tree pane changes (texts, type, flags, icon, overlay, value,
// links, children), so a pane walks only the subtrees whose number moved
// since it last looked. S_FALSE: the element's tree information also
// follows data the number does not cover (other elements, fields of its
// class), so a pane reads it whenever it reads its siblings.
struct ITreeStamp : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{9E3B6F21-5C4A-4D87-B1E2-7A04C6D9F315}");
  using Base = IUnknown;
  virtual HRESULT GetTreeStamp(ULONGLONG* stamp) = 0;

 protected:
  ~ITreeStamp() = default;
};

// --- files and the project ------------------------------------------------------

struct T_ProjectFileInfo {
  BSTR customername = nullptr;
  BSTR projectnumber = nullptr;
  DATE modified = 0;  // 0 when unknown
};

struct IFileManager : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{331BB765-CCB8-11D3-AE7E-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Open(BSTR file) = 0;
  virtual HRESULT Find(BSTR type, LONG* start) = 0;
  virtual HRESULT GetInfoString(BSTR tag, BSTR* value) = 0;
  virtual HRESULT GetInfoLong(BSTR tag, LONG* value) = 0;
  virtual HRESULT StoreElement(IBasic* item, BSTR type) = 0;
  virtual HRESULT CreateElement(LONG index, IBasic** item) = 0;
  virtual HRESULT Save(BSTR file) = 0;
  virtual HRESULT SetInfoLong(BSTR tag, LONG value) = 0;
  virtual HRESULT SetInfoString(BSTR tag, BSTR value) = 0;
  virtual HRESULT GetShortFileName(BSTR* name) = 0;
  virtual HRESULT DeleteElement(LONG index) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT Empty() = 0;

 protected:
  ~IFileManager() = default;
};

struct IFileManager2 : IFileManager {
  static constexpr IID iid = kvo::com::MakeGuid("{BA6AD333-DD3C-11D3-AE91-006008C5ECDF}");
  using Base = IFileManager;
  virtual HRESULT CreateElementEx(LONG index, IUnknown* pProject, IBasic** item) = 0;
  virtual HRESULT StoreElementEx(IBasic* item, BSTR type, IUnknown* pProject) = 0;
  virtual HRESULT CheckVersion(LONG* result) = 0;
  virtual HRESULT PeekOpen(BSTR filename) = 0;
  virtual HRESULT Conv2newSep(LONG index) = 0;

 protected:
  ~IFileManager2() = default;
};

struct IFileManager3 : IFileManager2 {
  static constexpr IID iid = kvo::com::MakeGuid("{31968BD9-C616-11D5-B103-00508BF88089}");
  using Base = IFileManager2;
  virtual HRESULT StoreElementXML(IBasic* item, BSTR type) = 0;
  virtual HRESULT OpenEx(BSTR P_Filename, IBasic** P_Root) = 0;
  virtual HRESULT GetProjectFileInfo(BSTR P_Filename, T_ProjectFileInfo* P_PFI) = 0;

 protected:
  ~IFileManager3() = default;
};

// The project element's own interface. No identifier was ever published
// for it; it takes the one the project class's conventions give (its class
// identifier less one).
struct IProject : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{EAF1F785-F668-11D3-AEAA-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT CreateUniqueId(LONG type, LONG* id) = 0;
  virtual HRESULT GetProjectInfo(BSTR* projectInfo) = 0;
  virtual HRESULT GetProjectId(LONG* projectId) = 0;
  virtual HRESULT GetProjectId2(LONG* projectId2) = 0;
  virtual HRESULT SetProjectId1() = 0;
  virtual HRESULT SetProjectId2() = 0;
  virtual HRESULT GetProjectInfoEx(T_ProjectFileInfo* P_PFI) = 0;
  virtual HRESULT SetModifiedDate(DATE P_Modified) = 0;
  virtual HRESULT ResetUniqueId() = 0;
  virtual HRESULT CreateUniqueIdEx(LONG type, LONG mainType, LONG* id) = 0;

 protected:
  ~IProject() = default;
};

// --- interfaces of single classes -----------------------------------------------

// The value of a case branch; the case value's class interface.
struct ICaseValue : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{3E777823-699F-11D6-AE7E-0002A5F8672B}");
  using Base = IUnknown;
  virtual HRESULT GetValue(VARIANT* pValue) = 0;

 protected:
  ~ICaseValue() = default;
};

// The date element's class interface.
struct IDate : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{3ABC0E81-197C-11D3-AAB3-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT GetDateParts(LONG* pYear, LONG* pMonth, LONG* pDay) = 0;

 protected:
  ~IDate() = default;
};

// The I/O address of modules and terminals.
struct IIoAddress : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{D82E1283-02D0-11D3-AA9D-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT GetAddress(LONG* address) = 0;

 protected:
  ~IIoAddress() = default;
};

// The diagnostic class Test.
struct ITest : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{CBC04667-FB09-11D3-AEB0-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Hejsa(BSTR text) = 0;

 protected:
  ~ITest() = default;
};

// Class interfaces without methods: each is answered by its element class
// (the conditions container finds condition elements by theirs). Most carry
// their class's identifier less one.
#define KVO_EMPTY_INTERFACE(Name, Id)                         \
  struct Name : IUnknown {                                    \
    static constexpr IID iid = kvo::com::MakeGuid(Id);        \
    using Base = IUnknown;                                    \
                                                              \
   protected:                                                 \
    ~Name() = default;                                        \
  }
KVO_EMPTY_INTERFACE(IAction, "{262CDABD-9CD4-11D3-AE4F-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IApplication, "{262CDABB-9CD4-11D3-AE4F-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IBool, "{D32AD4A3-F7BE-11D2-AA8F-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IClock, "{1BF698C5-A30D-11D3-AE5A-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ICondition, "{262CDABF-9CD4-11D3-AE4F-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IConditions, "{262CDAB9-9CD4-11D3-AE4F-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IEnum, "{EB2AD505-5601-11D3-AAF0-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IEvents, "{262CDAB5-9CD4-11D3-AE4F-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IInt, "{3FC2C29D-17E9-11D3-AAB1-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IKVOCtrl, "{5C788855-0607-11D4-AEBB-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ILinkFromProxy, "{B270750E-F3F6-11D3-AEA6-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ILinkFromRes, "{B2707506-F3F6-11D3-AEA6-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ILinkToProxy, "{B270750C-F3F6-11D3-AEA6-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ILinkToRes, "{B2707503-F3F6-11D3-AEA6-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IModem, "{633BD883-F33D-11D3-AEA5-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IModule, "{026CD683-32A9-11D3-AACA-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IMyEvent, "{262CDAC3-9CD4-11D3-AE4F-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IMyTimer, "{1BF698C9-A30D-11D3-AE5A-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IResProxyIn, "{B2707508-F3F6-11D3-AEA6-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IResProxyOut, "{B270750A-F3F6-11D3-AEA6-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ISysAction, "{ACC03EDA-F71F-11D3-AEAB-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ISysCondition, "{ACC03ED8-F71F-11D3-AEAB-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ISysEvent, "{ACC03ED6-F71F-11D3-AEAB-006008C5ECDF}");
KVO_EMPTY_INTERFACE(ISysInput, "{D93B85E5-AEE0-11D3-AE65-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IWeekDay, "{E2C8CFE3-A961-11D3-AE60-006008C5ECDF}");
KVO_EMPTY_INTERFACE(IDoubleLink, "{D71ACA4F-35DC-4BC5-9B75-4935A46F56E9}");
KVO_EMPTY_INTERFACE(ICmdPasteLink, "{C351C895-7DDE-11D6-AE93-0002A5F8672B}");
#undef KVO_EMPTY_INTERFACE

// --- commands ---------------------------------------------------------------------

// Every editing and controller command; called by kvocore.
struct ICommand : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{DAF9EAD3-C641-11D2-AA62-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) = 0;
  virtual HRESULT TestMenu(IBasic* primary, LONG commandId, LONG* result) = 0;
  virtual HRESULT TestDrag(IBasic* primary, IBasic* secondary, LONG modifier, LONG* result) = 0;
  virtual HRESULT Execute(LONG commandId, LONG* result) = 0;
  // menu: the address of a menu object whose second 32-bit word is the menu handle.
  virtual HRESULT SetupMenu(LONG_PTR menu) = 0;
  virtual HRESULT Undo() = 0;
  virtual HRESULT Redo() = 0;
  virtual HRESULT Notify(LONG event) = 0;
  virtual HRESULT GetToolTipText(BSTR* text) = 0;

 protected:
  ~ICommand() = default;
};

// Result bits of ICommand::TestMenu.
namespace kvo::menustate {
inline constexpr LONG Enable = 0x100;
inline constexpr LONG Disable = 0x200;
inline constexpr LONG Check = 0x400;
inline constexpr LONG Uncheck = 0x800;
inline constexpr LONG RadioOn = 0x1000;
inline constexpr LONG RadioOff = 0x2000;
}  // namespace kvo::menustate

struct IConnectionStateCallback : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{A9332017-D22B-11D3-AE83-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT ConnectionChange(LONG connectionState) = 0;

 protected:
  ~IConnectionStateCallback() = default;
};

// The communication set-up command, found by others as "CMDCOMSETUP".
struct ICmdComSetup : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{B251B511-0540-11D4-AEBA-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT GetComPort(LONG* pComPort) = 0;
  virtual HRESULT SetComPort(LONG comPort) = 0;
  virtual HRESULT GetConnectionState(LONG* connectionState) = 0;
  virtual HRESULT ConnectCallback(IConnectionStateCallback* pCallBack) = 0;
  virtual HRESULT DisConnectCallback(IConnectionStateCallback* pCallBack) = 0;
  virtual HRESULT GetKVOStatusPtr(IUnknown** pKVOStatus) = 0;

 protected:
  ~ICmdComSetup() = default;
};

// --- the simulator ---------------------------------------------------------------

// The simulation command as the other commands see it ("CMDSIMCTRL").
struct ICmdSimSetup : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{262CDAB7-9CD4-11D3-AE4F-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT SetMode(LONG mode, LONG installationOn) = 0;
  virtual HRESULT GetMode(LONG* mode) = 0;
  virtual HRESULT SetLog(IUnknown* pLog) = 0;
  virtual HRESULT GetLog(IUnknown** pLog) = 0;
  virtual HRESULT SubscribeEvent(IUnknown* pSubscriber, BSTR event) = 0;
  virtual HRESULT UnSubscribeEvent(IUnknown* pSubscriber) = 0;
  virtual HRESULT SetVariabelValue(IBasic* pItem, VARIANT value) = 0;
  virtual HRESULT SetSystemEvent(BSTR event) = 0;
  virtual HRESULT SetSystemValue(BSTR systemValue, VARIANT value) = 0;
  virtual HRESULT GetSimInfoStr(BSTR* infoStr) = 0;
  virtual HRESULT IsInstallationSimulationPossible(LONG* pResult) = 0;

 protected:
  ~ICmdSimSetup() = default;
};

// The simulator's services for elements.
struct ISimulator : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{811D93A3-980B-11D3-AE4B-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Subscribe(IBasic* pItem, LONG address, LONG subscribtionInfo) = 0;
  virtual HRESULT CheckPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, LONG* updateinfo,
                             LONG* counter) = 0;
  virtual HRESULT GetSystemDateTime(DATE* pLastDate, DATE* pCurrentDate) = 0;
  virtual HRESULT GetSystemTime(LONG* lastTime, LONG* currentTime) = 0;
  virtual HRESULT SetSystemTime(LONG* seconds) = 0;
  virtual HRESULT LogPoint(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, BSTR logTxt) = 0;
  virtual HRESULT GetSystemDayOffYear(LONG* lastDayOffYear, LONG* currentDayOffYear) = 0;
  virtual HRESULT SetSysOutput(IBasic* pItem, LONG address, LONG value) = 0;
  virtual HRESULT EvaluateSysCondition(BSTR condition, LONG* pVal) = 0;

 protected:
  ~ISimulator() = default;
};

namespace kvo::sim {
// Bits of ISimulator::Subscribe.
inline constexpr LONG SubscribeInput = 0x1;          // input table, by address
inline constexpr LONG SubscribeTimeDependent = 0x4;  // receives the clock ticks
inline constexpr LONG SubscribeSystemEvent = 0x100;  // event list chosen by the Value text
// Simulation modes.
inline constexpr LONG ModeStopped = 0;
inline constexpr LONG ModeSingleStep = 1;
inline constexpr LONG ModeFollow = 2;
// The step message posted to the editor's main window (WM_USER + 10) and
// the named auto-reset event that releases the simulation thread.
inline constexpr UINT WM_SIMCHECKPOINT = 0x0400 + 10;
inline constexpr const char* StepEventName = "YVHVN-dbfn";
// The run-away message shown by a checkpoint.
inline constexpr UINT RunAwayMessageId = 57401;
// The simulator's input table: controller inputs 0 to 127 (128 is the
// mode-select input).
inline constexpr LONG InputCount = 128;
inline constexpr LONG ModeSelectInput = 128;
}  // namespace kvo::sim

// Private sinks of the simulation log command.
struct ISimLogSink : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{87B8AC35-E8FA-11D3-AE99-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT LogEntry(IBasic* pItem, VARIANT* newValue, VARIANT* oldValue, BSTR* logTxt) = 0;

 protected:
  ~ISimLogSink() = default;
};

struct ISimEventSink : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{87B8AC37-E8FA-11D3-AE99-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT SimEvent(BSTR eventName) = 0;

 protected:
  ~ISimEventSink() = default;
};
