#pragma once
// The dialogs of the project transfers: the send options, the project
// information before a fetch, and the progress of a running transfer,
// which polls the values kvolink's worker thread records.

#include <string>

#include "kvo/com/Types.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

namespace dlg {
inline constexpr int SendProject = 258;    // "Send projekt til KVO Controller"
inline constexpr int SendProgress = 261;   // "Send Projekt"
inline constexpr int FetchProject = 265;   // "Hent projekt fra KVO Controller"
inline constexpr int FetchProgress = 266;  // "Hent projekt"
}  // namespace dlg

namespace ctl {
inline constexpr int TransferBar = 309;
inline constexpr int ProjectInfo = 311;
inline constexpr int StoreProjectFile = 312;
inline constexpr int TransferStep = 318;
}  // namespace ctl

// The texts of the transfers, by resource id, as Windows-1252; empty for
// an id the table lacks.
std::string LoadTransferString(UINT id);

namespace xferstr {
inline constexpr UINT FirstStep = 57409;    // 57409 + step: the text of a download step
inline constexpr UINT LinkLost = 57419;
inline constexpr UINT TooBig = 57420;
inline constexpr UINT TooManyKept = 57421;
inline constexpr UINT SendFailed = 57422;
inline constexpr UINT FetchFailed = 57423;
inline constexpr UINT CompileFailed = 57447;
inline constexpr UINT SendTimedOut = 57472;
inline constexpr UINT FetchTimedOut = 57473;
inline constexpr UINT ProjectFileNotStored = 57474;
inline constexpr UINT OtherProjectStored = 57475;
}  // namespace xferstr

// The interval of a transfer's progress polls.
inline constexpr unsigned kProgressTimer = 1;
inline constexpr unsigned kSendPollMs = 500;
inline constexpr unsigned kFetchPollMs = 1000;

// DownloadProject's flag that the send dialog shows.
inline constexpr LONG kStoreProjectFileFlag = 0x8;

// The send options: "&Medtag projekt fil" is bit 3 of the flags.
class CSendProjectDlg : public kvo::ui::Dialog {
 public:
  explicit CSendProjectDlg(LONG flags);
  LONG flags;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The controller's project information, read only; "&Hent" fetches it.
class CFetchProjectDlg : public kvo::ui::Dialog {
 public:
  explicit CFetchProjectDlg(std::string info);

 protected:
  bool OnInitDialog() override;

 private:
  std::string info_;
};

// What a progress dialog reads of its transfer.
class TransferWatch {
 public:
  // 0 to 100 while the transfer runs, below 0 when it has ended.
  virtual LONG Progress() const = 0;
  // The text of the current step; shown only by a dialog that shows steps.
  virtual std::string StepText() const { return {}; }
  // The user's cancel.
  virtual void Cancel() = 0;

 protected:
  ~TransferWatch() = default;
};

// A transfer's progress: it ends confirmed (IDOK) when the transfer ended
// by itself, and with IDCANCEL after the user cancelled it.
class CTransferProgressDlg : public kvo::ui::Dialog {
 public:
  CTransferProgressDlg(int templateId, unsigned pollMs, bool showsStep, TransferWatch& watch);

  void OnTimer(unsigned id) override;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;

 private:
  unsigned pollMs_;
  bool showsStep_;
  TransferWatch& watch_;
};

const kvo::ui::Resources& TransferResources();

}  // namespace kvo::server
