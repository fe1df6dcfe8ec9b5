/*
 * Gives compile-time constants for the identifiers by which COM looks up the classes of one
 * library, so code can name a class without spelling out its GUID. Nothing here creates or
 * registers a class. Each value is parsed from its text by MakeGuid in a constant expression, and
 * being inline it is one object however many sources include the header. The constants do not
 * depend on each other, but many values stand next to an interface identifier in
 * ServerInterfaces.h, so a value must be checked against both headers before it is added or
 * changed.
 */
#pragma once
// Class identifiers of the library Server: every creatable class, in the
// order of its class table, and its type library.

#include "kvo/com/Guid.h"

namespace kvo::server {

using kvo::com::MakeGuid;

// Names the type library as a whole, not a class: asking COM to create an object from it finds no
// class. The compiler cannot catch such a mix-up, since type library, class and interface
// identifiers all have the same GUID layout.
inline constexpr GUID LIBID_SERVERLib = MakeGuid("{661A2EF0-6699-11D3-AAFF-006008C5ECDF}");

// These values are a binary contract. Clients and registry entries hold the GUID itself, not the
// constant's name, so renaming a constant only affects sources, while changing a digit makes the
// class unknown to everything that stored the old value.
inline constexpr CLSID CLSID_Action = MakeGuid("{262CDABE-9CD4-11D3-AE4F-006008C5ECDF}");
// One less, 262CDAB7, is ICmdSimSetup and not an interface of this class, so the less-one pairing
// cannot be used to derive an interface identifier here.
inline constexpr CLSID CLSID_Actions = MakeGuid("{262CDAB8-9CD4-11D3-AE4F-006008C5ECDF}");
inline constexpr CLSID CLSID_Application = MakeGuid("{262CDABC-9CD4-11D3-AE4F-006008C5ECDF}");
inline constexpr CLSID CLSID_Bool = MakeGuid("{D32AD4A4-F7BE-11D2-AA8F-006008C5ECDF}");
inline constexpr CLSID CLSID_Clock = MakeGuid("{1BF698C6-A30D-11D3-AE5A-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdComSetup = MakeGuid("{B251B512-0540-11D4-AEBA-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdCopy = MakeGuid("{299B3496-C276-11D3-AE74-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdCut = MakeGuid("{299B349A-C276-11D3-AE74-006008C5ECDF}");
// ICommand, the interface of the commands, lies in the same range at DAF9EAD3, seven below this
// value.
inline constexpr CLSID CLSID_CmdDelete = MakeGuid("{DAF9EADA-C641-11D2-AA62-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdDownload = MakeGuid("{B6B6E3E4-0476-11D4-AEB9-006008C5ECDF}");
// One less, BA6AD333, is already taken by IFileManager2.
inline constexpr CLSID CLSID_CmdEditMethod = MakeGuid("{BA6AD334-DD3C-11D3-AE91-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdFBManager = MakeGuid("{A9332022-D22B-11D3-AE83-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdFLManager = MakeGuid("{A9332024-D22B-11D3-AE83-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdInsert = MakeGuid("{18B791B4-D87B-11D2-AA74-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdJump = MakeGuid("{AFDA8F64-C1C0-11D3-AE73-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdMove = MakeGuid("{AD371184-18BA-11D3-AAB2-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdNewFB = MakeGuid("{A9332016-D22B-11D3-AE83-006008C5ECDF}");
// One less, A9332017, is IConnectionStateCallback, which sits between this value and
// CLSID_CmdNewFB at A9332016.
inline constexpr CLSID CLSID_CmdNewFL = MakeGuid("{A9332018-D22B-11D3-AE83-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdNewMethod = MakeGuid("{F182A455-02B3-11D3-AA9D-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdNewModule = MakeGuid("{F4CFB404-B1FD-11D3-AE67-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdOpen = MakeGuid("{E0C91534-C989-11D3-AE7C-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdPaste = MakeGuid("{299B3498-C276-11D3-AE74-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdProjectProp = MakeGuid("{AFDA8F68-C1C0-11D3-AE73-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdProperties = MakeGuid("{3D44F004-8785-11D3-AE3B-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdRapport = MakeGuid("{7077FF54-EDAD-11D3-AE9F-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdSimBreakpoint = MakeGuid("{87B8AC3A-E8FA-11D3-AE99-006008C5ECDF}");
// One less, 811D93A3, is ISimulator, the services that elements receive through IBasic::SetSimPtr.
inline constexpr CLSID CLSID_CmdSimCtrl = MakeGuid("{811D93A4-980B-11D3-AE4B-006008C5ECDF}");
// One less, 87B8AC37, is ISimEventSink, while ISimLogSink at 87B8AC35 is one below
// CLSID_CmdSimLog.
inline constexpr CLSID CLSID_CmdSimInvertBool = MakeGuid("{87B8AC38-E8FA-11D3-AE99-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdSimLog = MakeGuid("{87B8AC36-E8FA-11D3-AE99-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdSimPowerfail = MakeGuid("{B6B6E3E9-0476-11D4-AEB9-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdSimSetMode = MakeGuid("{87B8AC34-E8FA-11D3-AE99-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdSort = MakeGuid("{AB9E1CA7-22F9-11D3-AABE-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdStoreFB = MakeGuid("{A933201A-D22B-11D3-AE83-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdStoreFL = MakeGuid("{A933201C-D22B-11D3-AE83-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdStoreItem = MakeGuid("{8D258E84-D484-11D3-AE86-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdTest = MakeGuid("{2885F276-8DDF-11D3-AE41-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdUnlock = MakeGuid("{79E2CA07-CA61-11D3-AE7D-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdUpload = MakeGuid("{B6B6E3E6-0476-11D4-AEB9-006008C5ECDF}");
inline constexpr CLSID CLSID_CmdValue = MakeGuid("{241BC5FB-C812-11D3-AE79-006008C5ECDF}");
// The first group is hexadecimal, so one less borrows from the next digit: 262CDAC0 gives
// 262CDABF, which is ICondition.
inline constexpr CLSID CLSID_Condition = MakeGuid("{262CDAC0-9CD4-11D3-AE4F-006008C5ECDF}");
inline constexpr CLSID CLSID_Conditions = MakeGuid("{262CDABA-9CD4-11D3-AE4F-006008C5ECDF}");
inline constexpr CLSID CLSID_Date = MakeGuid("{3ABC0E82-197C-11D3-AAB3-006008C5ECDF}");
inline constexpr CLSID CLSID_Enum = MakeGuid("{EB2AD506-5601-11D3-AAF0-006008C5ECDF}");
inline constexpr CLSID CLSID_Events = MakeGuid("{262CDAB6-9CD4-11D3-AE4F-006008C5ECDF}");
inline constexpr CLSID CLSID_FB = MakeGuid("{C99115E4-ECF0-11D3-AE9E-006008C5ECDF}");
inline constexpr CLSID CLSID_FileManager = MakeGuid("{331BB766-CCB8-11D3-AE7E-006008C5ECDF}");
inline constexpr CLSID CLSID_FL = MakeGuid("{C99115E6-ECF0-11D3-AE9E-006008C5ECDF}");
// Stands before CLSID_Int, so even this first run of names is not strictly alphabetical; sorting
// it would break the match with the class table.
inline constexpr CLSID CLSID_KVOCtrl = MakeGuid("{5C788856-0607-11D4-AEBB-006008C5ECDF}");
inline constexpr CLSID CLSID_Int = MakeGuid("{3FC2C29E-17E9-11D3-AAB1-006008C5ECDF}");
// The link and proxy classes share one range with their interfaces, which fill the gaps:
// ILinkFromProxy is B270750E and this class B270750F. A value that looks free between two classes
// here is therefore usually an interface.
inline constexpr CLSID CLSID_LinkFromProxy = MakeGuid("{B270750F-F3F6-11D3-AEA6-006008C5ECDF}");
inline constexpr CLSID CLSID_LinkFromRes = MakeGuid("{B2707507-F3F6-11D3-AEA6-006008C5ECDF}");
inline constexpr CLSID CLSID_LinkToProxy = MakeGuid("{B270750D-F3F6-11D3-AEA6-006008C5ECDF}");
inline constexpr CLSID CLSID_LinkToRes = MakeGuid("{B2707504-F3F6-11D3-AEA6-006008C5ECDF}");
inline constexpr CLSID CLSID_Modem = MakeGuid("{633BD884-F33D-11D3-AEA5-006008C5ECDF}");
inline constexpr CLSID CLSID_Module = MakeGuid("{026CD684-32A9-11D3-AACA-006008C5ECDF}");
inline constexpr CLSID CLSID_MyEvent = MakeGuid("{262CDAC4-9CD4-11D3-AE4F-006008C5ECDF}");
inline constexpr CLSID CLSID_MyTimer = MakeGuid("{1BF698CA-A30D-11D3-AE5A-006008C5ECDF}");
// One less, EAF1F785, is IProject, so the two must stay in step if either is ever touched.
inline constexpr CLSID CLSID_Project = MakeGuid("{EAF1F786-F668-11D3-AEAA-006008C5ECDF}");
inline constexpr CLSID CLSID_ResProxyIn = MakeGuid("{B2707509-F3F6-11D3-AEA6-006008C5ECDF}");
inline constexpr CLSID CLSID_ResProxyOut = MakeGuid("{B270750B-F3F6-11D3-AEA6-006008C5ECDF}");
inline constexpr CLSID CLSID_Simple = MakeGuid("{62034B94-C5A9-11D2-AA61-006008C5ECDF}");
inline constexpr CLSID CLSID_SysAction = MakeGuid("{ACC03EDB-F71F-11D3-AEAB-006008C5ECDF}");
inline constexpr CLSID CLSID_SysCondition = MakeGuid("{ACC03ED9-F71F-11D3-AEAB-006008C5ECDF}");
inline constexpr CLSID CLSID_SysEvent = MakeGuid("{ACC03ED7-F71F-11D3-AEAB-006008C5ECDF}");
inline constexpr CLSID CLSID_SysInput = MakeGuid("{D93B85E6-AEE0-11D3-AE65-006008C5ECDF}");
inline constexpr CLSID CLSID_SysOutput = MakeGuid("{CBC04666-FB09-11D3-AEB0-006008C5ECDF}");
// ITest, at CBC04667, lies between CLSID_SysOutput at CBC04666 and this value, and belongs to this
// class.
inline constexpr CLSID CLSID_Test = MakeGuid("{CBC04668-FB09-11D3-AEB0-006008C5ECDF}");
// Runs the other way from most pairs: IVisitAll is 9DBB2255, one more than the class.
inline constexpr CLSID CLSID_VisitAll = MakeGuid("{9DBB2254-90F9-11D3-AE43-006008C5ECDF}");
inline constexpr CLSID CLSID_WeekDay = MakeGuid("{E2C8CFE4-A961-11D3-AE60-006008C5ECDF}");
// From here the names no longer run alphabetically.
inline constexpr CLSID CLSID_CmdNewMultiLink = MakeGuid("{CB1922D5-4EA1-11D5-AE5B-0004761C1D72}");
inline constexpr CLSID CLSID_CCase = MakeGuid("{32934164-5E37-11D5-AE66-0004761C1D72}");
inline constexpr CLSID CLSID_CmdCaseLink = MakeGuid("{6E5541D4-5FC4-11D5-AE67-0004761C1D72}");
inline constexpr CLSID CLSID_CmdCaseSetVar = MakeGuid("{6E5541D8-5FC4-11D5-AE67-0004761C1D72}");
inline constexpr CLSID CLSID_CmdCaseNewValueGroup = MakeGuid("{6E5541DA-5FC4-11D5-AE67-0004761C1D72}");
inline constexpr CLSID CLSID_CmdCaseNewValue = MakeGuid("{6E5541DC-5FC4-11D5-AE67-0004761C1D72}");
inline constexpr CLSID CLSID_CmdUdvigSimpleProg = MakeGuid("{C87EDF44-63DF-11D5-AE6A-0004761C1D72}");
inline constexpr CLSID CLSID_CmdLogMark = MakeGuid("{B56E8206-2CC9-4484-9BEA-80803693A82A}");
inline constexpr CLSID CLSID_CmdMoveSort = MakeGuid("{55968922-21EC-4B88-A411-D2710EE723BD}");
inline constexpr CLSID CLSID_CmdDataEdit = MakeGuid("{341CA8EA-1394-4CB7-A4C1-E701983E3C09}");
inline constexpr CLSID CLSID_CmdAutoBackup = MakeGuid("{AE2E531C-70FD-4946-BE86-7BC8A3630C0D}");
inline constexpr CLSID CLSID_CaseValue = MakeGuid("{3E777824-699F-11D6-AE7E-0002A5F8672B}");
// Another borrow: D71ACA50 less one is D71ACA4F, the identifier of IDoubleLink.
inline constexpr CLSID CLSID_DoubleLink = MakeGuid("{D71ACA50-35DC-4BC5-9B75-4935A46F56E9}");
inline constexpr CLSID CLSID_CmdPasteLink = MakeGuid("{C351C896-7DDE-11D6-AE93-0002A5F8672B}");

}  // namespace kvo::server
