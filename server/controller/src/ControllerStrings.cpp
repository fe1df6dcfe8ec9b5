// The texts of the controller commands. Written here as UTF-8 and handed
// out as Windows-1252.

#include "ControllerStrings.h"

#include <map>

#include "kvo/sys/Text.h"
#include "kvo/ui/Strings.h"

namespace kvo::server {

namespace {

// The table is built at the first call, so it is ready even for a caller that runs during static
// initialization. The entries with bare numbers are the error log texts that ErrorTextId picks:
// each has one "%d" for the code and one line break between error and cause, and ErrorLogTextOf
// relies on both.
const std::map<UINT, const char*>& Table() {
  static const std::map<UINT, const char*> table = {
      {ctrlstr::AppCaption, "Domaro Demo"},
      {ctrlstr::FirmwareVersion, "KVO Windows firmware version: %d.%d.%d"},
      {ctrlstr::NoConnection, "Ingen forbindelse"},
      {ctrlstr::Information, "Information"},
      {57424, "FLASH skrivefejl (%d)\nInkonsistente fejl i FLASH kreds"},
      {57425, "Timeout på indlæsning af indgangskredse (%d)\nFejl i indgangskredse"},
      {57426, "Timeout på udlæsning til første udgangskreds (%d)\nFejl i første udgangskreds"},
      {57427, "Timeout på udlæsning til anden udgangskreds (%d)\nFejl i anden udgangskreds"},
      {57428, "Timer 2 har kørt mere end 10 sek.(%d)\nFejl i firmware"},
      {57429, "Skrive- eller læsefejl til ur kreds (%d)\nFejl i ur kreds"},
      {57430, "Timer 2 har ikke kørt i 10 sek.(%d)\nFejl i firmware"},
      {57431, "Watchdog udløb. Fejlfunktion i controller program (%d)\nController resettes automatisk"},
      {ctrlstr::ErrorLogUnknown, "Ukendt fejl (%d)\nUkendt årsag"},
      {57434, "Skrive- eller læsefejl til back-up RAM (%d)\nFejl i back-up RAM kreds"},
      {57435, "Timer 1 har kørt mere end 10 sek.(%d)\nFejl i firmware"},
      {57436, "Timer 1 har ikke kørt i 10 sek.(%d) \nFejl i firmware"},
      {57437, "Applikation checksum fejl (%d)\nFejl ved skrivning til FLASH"},
      {57439, "Overløb i beskedkø (%d)\n?For stor program aktivitet"},
      {57440, "Program checksum fejl i back-up RAM (%d)\nSpændingsafbrydelse under skivning"},
      {ctrlstr::ClearAllQuestion, "Program og fejl log vil blive slettet i controlleren!\nFortsæt?"},
      {ctrlstr::ErrorColumn, "Fejl"},
      {ctrlstr::CauseColumn, "Årsag"},
      {57444, "Stakoverløb (%d)\nProgrammet har kørt i ring og controlleren er genstartet"},
      {ctrlstr::UnknownError, "Ukendt fejl!"},
      {ctrlstr::CalibrationRange, "Der er en fejl i værdifeltet!\nVærdien skal være mellem %d og %d"},
      {57461, "KVO Controller afvikling stoppet (%d)\nManglende projekt fil"},
      {ctrlstr::UpgradeFirmware,
       "Firmwaren i KVO Controller skal opgraderes!\nHusk at hente et evt. KVO projekt i KVO Controlleren inden "
       "opgraderingen"},
      {ctrlstr::PortNotOpened, "Comporten kunne ikke åbnes !"},
      {ctrlstr::PortInUse, "Comporten er i brug af andet program !"},
  };
  return table;
}

// The text of each code of the controller's error log; the output circuits'
// timeouts have a second code each (the controller adds 200).
UINT ErrorTextId(LONG code) {
  // Codes 6 and 206 share text 57426, but the code itself is put into the text, so the log still
  // shows "(6)" or "(206)". Codes missing here, such as 8 and 16, get the unknown-error text,
  // which shows the number too. Each id used here needs an entry in Table(), or the row would be
  // blank.
  static const std::map<LONG, UINT> ids = {
      {4, 57424},   {5, 57425},   {6, 57426},   {206, 57426}, {7, 57427},   {207, 57427},
      {9, 57428},   {10, 57429},  {11, 57430},  {12, 57434},  {13, 57435},  {14, 57436},
      {15, 57437},  {17, 57439},  {18, 57440},  {19, 57444},  {20, 57431},  {21, 57461},
  };
  const auto it = ids.find(code);
  return it == ids.end() ? ctrlstr::ErrorLogUnknown : it->second;
}

}  // namespace

std::string LoadControllerString(UINT id) {
  // Both calls of Table() return the same static map, which is what makes the comparison with
  // end() valid.
  const auto it = Table().find(id);
  return it == Table().end() ? std::string() : kvo::sys::Utf8ToAnsi(it->second);
}

// The code is filled in before the text is cut at its first line break. Code 4 gives the error
// "FLASH skrivefejl (4)" and the cause "Inkonsistente fejl i FLASH kreds". A text without a line
// break becomes the error, with an empty cause.
ErrorLogText ErrorLogTextOf(LONG code) {
  const std::string text = kvo::ui::Format(LoadControllerString(ErrorTextId(code)), code);
  const auto cut = text.find('\n');
  if (cut == std::string::npos) return {text, {}};
  return {text.substr(0, cut), text.substr(cut + 1)};
}

}  // namespace kvo::server
