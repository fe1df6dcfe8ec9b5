/*
 * Holds the loader's user interface texts in four languages and looks one up by key. A caller
 * passes a key and a language to Text, which walks the constant table from the top, takes the
 * string in that language's column and converts it from UTF-8 before returning it. The table
 * covers window captions and menus, message boxes, status lines, the port form, the file dialogs
 * and the about box. Nothing is loaded or changed at run time, so lookups need no set-up and may
 * come in any order.
 */
#include "kvo/fwloader/Texts.h"

#include "kvo/sys/Text.h"

namespace kvo::fwloader {

namespace {

// One text in all its languages. The rows are built at compile time from string literals, so a row
// owns nothing and its pointers stay valid for the whole run. Row order carries no meaning for the
// lookup beyond the first match winning, so a new row can go into whichever group it belongs to.
// Equal wording is not shared between rows: "Choose COM port" stands separately in
// Startform.HintComport, ComportForm.Caption and ComportForm.Label, and changing one leaves the
// other two as they are.
struct Row {
  // The name callers ask for, matched as a whole and with regard to case, so IDS_MB_2_TEXT never
  // picks up IDS_MB_20_TEXT. It takes one of two forms, a form name with a part after a dot, or an
  // IDS_ name for messages and status lines. It must be unique: a second row with the same key
  // would compile but never be reached. Renaming a key here without its callers compiles as well,
  // and they then receive an empty string.
  const char* key;
  // The position in this array is the numeric value of Language, so the columns may not be
  // reordered without the enumeration. All four strings must be given: a shorter list compiles but
  // leaves a null pointer in the last places, and that pointer would go to the conversion. The
  // fourth column uses another product name than the first three, so it needs its own wording even
  // where the sentence is otherwise alike. The version is written out in Startform.Caption and
  // AboutBox.Product, so changing it touches eight strings.
  const char* text[4];  // Danish, English, German, Flemish (UTF-8 here)
};

// clang-format off
constexpr Row kRows[] = {
  // The main window.
  {"Startform.Caption", {"KVO Firmware Loader 1.1", "KVO Firmware Loader 1.1", "KVO Firmware Loader 1.1", "Zelvan Firmware Loader 1.1"}},
  {"Startform.Label1", {"Trin1", "Step 1", "Schritt 1", "Stap 1"}},
  {"Startform.Label2", {"Trin 2", "Step 2", "Schritt 2", "Stap 2"}},
  {"Startform.Label3", {"Trin 3", "Step 3", "Schritt 3", "Stap 3"}},
  {"Startform.Label4", {"Trin 4", "Step 4", "Schritt 4", "Stap 4"}},
  {"Startform.ShowFirmwareButton", {"Vis Firmware version i KVO Controlleren", "Show Firmware version in KVO Controller", "Anzeige der Firmware-Version im Controller", "Firmware-versie bekijken in Zelvan Centrale"}},
  {"Startform.OpenFirmwareButton", {"Hent ny KVO Firmware fil", "Get new KVO Firmware file", "Holen einer neuen KVO-Firmware Datei", "Nieuw Zelvan firmware-bestand ophalen"}},
  {"Startform.BackupFirmwareButton", {"Backup Firmware i KVO Controller", "Backup Firmware version in KVO Controller", "Firmware Vesion im KVO Controller ersetzen", "Back-up firmware-versie in Zelvan Centrale"}},
  {"Startform.UpdateFirmwareButton", {"Opdater Firmware i KVO Controller", "Update Firmware version in KVO Controller", "Firmware-Version im KVO Controller aktualisieren", "Update firmware-versie in Zelvan Centrale"}},
  {"Startform.MenuSettings", {"&Indstillinger", "&Settings", "&Einstellungen", "&Instellingen"}},
  {"Startform.MenuComport", {"&Vælg Comport", "&Choose COM port", "&COM Port wählen", "&COM-poort kiezen"}},
  {"Startform.MenuExit", {"&Luk", "&Exit", "&Beenden", "&Afsluiten"}},
  {"Startform.MenuHelp", {"&Hjælp", "&Help", "&Hilfe", "&Help"}},
  {"Startform.MenuContents", {"&Hjælpe emner", "&Contents...", "&Inhaltsverzeichnis...", "In&houd"}},
  {"Startform.MenuAbout", {"&Om KVO Firmware Loader", "&About KVO Firmware Loader", "&Erklärung des KVO Firmware Loaders", "&Over Zelvan Firmware Loader"}},
  {"Startform.HintComport", {"Vælg Comport", "Choose COM port", "COM Port wählen", "COM-poort kiezen"}},
  {"Startform.HintAbout", {"Om KVO Firmware Loader", "About KVO Firmware Loader", "Erklärung des KVO Firmware Loaders", "Over Zelvan Firmware Loader"}},
  {"Startform.HintExit", {"Luk", "Exit", "Beenden", "Afsluiten"}},
  {"Startform.Filter", {"KVO Firmware Hex (*:KVF)|*.KVF|Alle Filer (*.*)|*.*", "KVO Firmware Hex (*:KVF)|*.KVF|All Files (*.*)|*.*", "KVO Firmware Hex (*:KVF)|*.KVF|Alle Datei (*.*)|*.*", "Zelvan Firmware Hex (*:KVF)|*.KVF|Alle bestanden (*.*)|*.*"}},

  // Messages.
  {"IDS_MB_1_TEXT", {"Ændring af Comport nr fejlet !", "Change of COM port no. failed !", "Wechsel der COM Port Nr. mißlungen!", "Wijzigen van COM-poortnr. mislukt!"}},
  {"IDS_MB_2_TEXT", {"Forkert checksum i fil !", "Wrong checksum in Firmware file !", "Falsche Kontrollsumme in der Firmware Datei!", "Verkeerde checksom in firmware-bestand!"}},
  {"IDS_MB_3_TEXT", {"Ingen fil valgt til download (Opdatering) af KVO Controller", "No Firmware file selected for download (Update) to KVO Controller", "Keine Firmware Datei zum Laden (Erneuern) in den KVO Controller ausgesucht", "Geen firmware-bestand geselecteerd voor downloaden (update) naar Zelvan Centrale"}},
  {"IDS_MB_4_TEXT", {"Opdater Firmware fejlet !", "Update of Firmware failed !", "Aktualisieren der Firmware mißlungen!", "Update van firmware mislukt!"}},
  {"IDS_MB_5_TEXT", {"Opdater Firmware afsluttet med succes", "Update of Firmware finished successfully", "Aktualisieren der Firmware erfolgreich beendet", "Update van firmware met succes uitgevoerd"}},
  {"IDS_MB_6_TEXT", {"Firmware header Backup fejlet !", "Backup of Firmware header failed !", "Ersetzen der Firmware-Quelle mißlungen!", "Back-up van firmware-header mislukt!"}},
  {"IDS_MB_7_TEXT", {"Firmware Backup fejlet !", "Backup of Firmware failed", "Ersetzen der Firmware mißlungen", "Back-up van firmware mislukt"}},
  {"IDS_MB_8_TEXT", {"Firmware Backup checksum fejl !", "Firmware Backup checksum error !", "Kontrollsummen Fehler beim Ersetzen der Firmware!", "Checksom-fout tijdens back-up van firmware!"}},
  {"IDS_MB_9_TEXT", {"Firmware header Backup checksum fejl !", "Firmware header Backup checksum error !", "Kontrollsummen Fehler beim Ersetzen der Firmware-Quelle!", "Checksom-fout tijdens back-up van firmware-header!"}},
  {"IDS_MB_10_TEXT", {"Backupfil kan ikke oprettes !", "Creation of Backup file not possible !", "Erstellen der Ersatz-Datei nicht möglich!", "Aanmaken van back-up-bestand onmogelijk!"}},
  {"IDS_MB_11_TEXT", {"Backup header temp  fil kan ikke oprettes !", "Creation of Backup header temp file not possible", "Erstellen der Ersatz \"header temp\"-Datei nicht möglich!", "Aanmaken van temp-bestand back-up-header onmogelijk!"}},
  {"IDS_MB_12_TEXT", {"Backup af header fejlet, ukendt kommando modtaget !", "Backup of header failed, unknown command received !", "Ersetzen der Quelle mißlungen, unbekannten Befehl erhalten!", "Back-up van header mislukt, onbekend commando ontvangen!"}},
  {"IDS_MB_13_TEXT", {"Opdatering af header fejlet, ukendt kommando modtaget !", "Update of header failed, unknown command received !", "Aktualisieren der Quelle mißlungen, unbekannten Befehl erhalten!", "Update van header mislukt, onbekend commando ontvangen!"}},
  {"IDS_MB_14_TEXT", {"Backup fejlet, ukendt kommando modtaget !", "Backup failed, unknown command received !", "Ersetzen mißlungen, unbekannten Befehl erhalten!", "Back-up mislukt, onbekend commando ontvangen!"}},
  {"IDS_MB_15_TEXT", {"Opdatering fejlet, ukendt kommando modtaget !", "Update failed, unknown command received !", "Aktualisieren mißlungen, unbekannten Befehl erhalten!", "Update mislukt, onbekend commando ontvangen!"}},
  {"IDS_MB_16_TEXT", {"Driver fejlet, Management_request connect to boot code !", "Communication driver failed, Management_request connect to boot code !", "Treiber Fehler, Management _wünscht Verbindung zum boot code", "Fout communicatiedriver, Management_wenst verbinding met boot-code!"}},
  {"IDS_MB_17_TEXT", {"KVO Controller kan ikke opdateres via Firmware Loader !", "Update of KVO Controller via Firmware Loader not possible !", "Aktualisieren des KVO Controllers über Firmware Loader nicht möglich!", "Update van Zelvan Centrale via Firmware Loader onmogelijk!"}},
  {"IDS_MB_18_TEXT", {"Forbindelse til driver kan ikke oprettes !", "Establishment of connection to communication driver not possible", "Einrichtung der Verbindung zum Treiber nicht möglich", "Tot stand brengen van verbinding met communicatiedriver onmogelijk"}},
  {"IDS_MB_19_TEXT", {"Driver returnerer ukendt fejl !", "Communication driver returns unknown error !", "Treiber sendet unbekannten Fehler zurück!", "Communicatiedriver geeft onbekende fout!"}},
  {"IDS_MB_20_TEXT", {"Driver Initialiserings fejl !", "Communication driver initialization error !", "Treiber Fehler am Anfang (bei der Initialisierung)!", "Initialiseringsfout communicatiedriver!"}},
  {"IDS_MB_21_TEXT", {"Comport kunne ikke åbnes !", "Opening of COM port not possible !", "Öffnung des COM Port nicht möglich!", "Openen van COM-poort onmogelijk!"}},
  {"IDS_MB_22_TEXT", {"Comport nr eksisterer ikke !", "COM port no. invalid!", "COM Port Nr. ist ungültig!", "COM-poortnr. ongeldig!"}},
  {"IDS_MB_23_TEXT", {"Comport nr er ibrug af andet program !", "COM port no. used by another programme !", "COM Port Nr. wird von einem anderen Programm verwendet!", "COM-poortnr. gebruikt door ander programma!"}},
  {"IDS_MB_24_TEXT", {"Driveren mangler resourcer !", "Communication driver short of resources!", "Treiber hat nicht genügend Recourcen!", "Communicatiedriver heeft onvoldoende middelen!"}},
  {"IDS_MB_25_TEXT", {"Ingen Firmware i KVO Controlleren !", "No Firmware in KVO Controller !", "Keine Firmware im Controller!", "Geen firmware in Zelvan Centrale!"}},
  {"IDS_MB_26_TEXT", {"Backup af  Firmware afsluttet med succes", "Backup of Firmware finished successfully", "Ersetzen der Firmware erfolgreich beendet", "Back-up van firmware met succes beëindigd"}},
  {"IDS_MB_27_TEXT", {"Intet SerieNummer i  KVO Controlleren !", "No serial no. in KVO Controller !", "Keine Serien-Nr. im KVO Controller!", "Geen serienr. in Zelvan Centrale!"}},
  {"IDS_MB_28_TEXT", {"Læsning af SerieNummer fejlet, ukendt kommando modtaget !", "Reading serial no. in KVO Controller failed, unknown command received !", "Lesen der Serien-Nr. mißlungen, unbekannten Befehl erhelten!", "Lezen van serienr. in Zelvan Centrale mislukt, onbekend commando ontvangen!"}},
  {"IDS_MB_29_TEXT", {"Det er ikke tilladt at downloade valgte KVO Firmware fil til KVO Controlleren !", "Downloading of chosen Firmware file to KVO Controller prohibited !", "Laden der ausgesuchten Firmware-Datei zum KVO Controller ist verboten!", "Downloaden van geselecteerd firmware-bestand naar Zelvan Centrale verboden!"}},
  {"IDS_MB_ERR_CAPTION", {"FejlBesked", "Error Message", "Fehler Hinweis", "Foutmelding"}},
  {"IDS_MB_SUC_CAPTION", {"Succes Besked", "Success message", "Erfolgsmeldung", "Succesbericht"}},
  {"IDS_SB_1_TEXT", {"Ingen forbindelse til KVO på COMPORT ", "No connection established to KVO Controller via selected COM port", "Keine Verbindung zum KVO Controller über den ausgesuchten COM Port hergestellt", "Geen verbinding met Zelvan Centrale via geselecteerde COM-poort tot stand gebracht "}},
  {"IDS_SB_2_TEXT", {"Forbindelse til KVO på COMPORT ", "Connection established to KVO Controller via selected COM port", "Verbindung zum KVO Controller über den ausgesuchten COM Port hergestellt", "Verbinding met Zelvan Centrale tot stand gebracht via geselecteerde COM-poort "}},

  // What the loader says when an update leaves the controller with part of
  // a firmware, when the production data cannot be read for the
  // compatibility rule, and when a firmware file cannot be loaded as it is.
  {"Startform.RepeatStep4", {"KVO Controlleren har en ufuldstændig Firmware: gentag trin 4, før vinduet lukkes.", "The KVO Controller holds an incomplete Firmware: repeat step 4 before the window is closed.", "Der KVO Controller enthält eine unvollständige Firmware: Schritt 4 wiederholen, bevor das Fenster geschlossen wird.", "De Zelvan Centrale bevat een onvolledige firmware: herhaal stap 4 voordat het venster wordt gesloten."}},
  {"Startform.StatusIncomplete", {"Ufuldstændig Firmware i KVO - gentag trin 4 - COMPORT ", "Incomplete Firmware in KVO Controller - repeat step 4 - COM port ", "Unvollständige Firmware im KVO Controller - Schritt 4 wiederholen - COM Port ", "Onvolledige firmware in Zelvan Centrale - herhaal stap 4 - COM-poort "}},
  {"Startform.NoProductionData", {"Produktionsdata i KVO Controlleren kunne ikke læses: valgte KVO Firmware fil kan ikke kontrolleres og downloades ikke !", "The production data of the KVO Controller could not be read: the chosen Firmware file cannot be checked and is not downloaded !", "Die Produktionsdaten des KVO Controllers konnten nicht gelesen werden: die ausgesuchte Firmware-Datei kann nicht geprüft werden und wird nicht geladen!", "De productiegegevens van de Zelvan Centrale konden niet worden gelezen: het geselecteerde firmware-bestand kan niet worden gecontroleerd en wordt niet gedownload!"}},
  {"Startform.FileUnusable", {"Firmware filen kan ikke bruges:", "The Firmware file cannot be used:", "Die Firmware-Datei kann nicht verwendet werden:", "Het firmware-bestand kan niet worden gebruikt:"}},

  // The port form.
  {"ComportForm.Caption", {"Vælg Comport", "Choose COM port", "COM Port wählen", "COM-poort kiezen"}},
  {"ComportForm.Label", {"Vælg Comport", "Choose COM port", "COM Port wählen", "COM-poort kiezen"}},
  {"ComportForm.OK", {"OK", "OK", "OK", "OK"}},
  {"ComportForm.Cancel", {"Fortryd", "Cancel", "Abbrechen", "Annuleren"}},

  // The side panels of the file dialogs.
  {"OpenFileForm.Caption", {"Vælg KVO Firmware fil", "Choose KVO Firmware file", "Wählen der KVO Firmware Datei", "Zelvan firmware-bestand kiezen"}},
  {"OpenFileForm.Label", {"KVO Firmware versions info:", "KVO Firmware version info:", "Information über die KVO Firmware", "Info Zelvan firmware-versie:"}},
  {"BackupFileForm.Caption", {"Backup KVO Firmware", "Backup KVO Firmware", "KVO Firmware ersetzen", "Back-up Zelvan Firmware"}},

  // The about box.
  {"AboutBox.Caption", {"Om KVO Firmware Loader", "About KVO Firmware Loader", "Erklärung des KVO Firmware Loaders", "Over Zelvan Firmware Loader"}},
  {"AboutBox.Product", {"KVO Firmware Loader 1.10", "KVO Firmware Loader 1.10", "KVO Firmware Loader 1.10", "Zelvan Firmware Loader 1.10"}},
  {"AboutBox.Comment", {"Firmware til KVO Controlleren", "Firmware for the KVO Controller", "Firmware für den KVO Controller", "Firmware voor de Zelvan Centrale"}},
  {"AboutBox.OK", {"OK", "OK", "OK", "OK"}},
};
// clang-format on

}  // namespace

// Returns the text as a new string that the caller owns, independent of the table. Apart from the
// conversion the characters come back as written: ampersands that mark menu access keys, as in
// "In&houd", the bars that separate the parts of the file dialog filter, and blanks at the end of
// some status lines are all part of the result. With "ComportForm.Cancel" and the third language,
// index 2, the search stops at that row and yields "Abbrechen".
std::string Text(std::string_view key, Language language) {
  // A plain search from the first row, comparing the key with each row until one fits. With fewer
  // than a hundred rows there is no index to maintain, and the table needs no sorting. The rows
  // are taken by reference, which avoids copying five pointers for each one. A key near the end,
  // such as AboutBox.OK, costs a comparison with every row before it.
  for (const auto& row : kRows) {
    // The language value is used as an array index without a range check, so it must lie between 0
    // and 3; a fifth language needs a wider array and a string in every row before its value may
    // be passed. The conversion happens on each call and nothing is cached. Letters such as the ä
    // in "wählen" take two bytes in the table, so a caller should compare the result with another
    // result of this function, as the tests do, and not with a UTF-8 literal.
    if (key == row.key) return kvo::sys::Utf8ToAnsi(row.text[static_cast<int>(language)]);
  }
  // An unknown key is no error here: it gives an empty string, without an exception or a log line.
  // A misspelt key therefore shows up only as a blank caption or as a message box without its
  // sentence. Code that needs to tell a missing row from a present one can test the result for
  // being empty, since no row in the table holds an empty text.
  return {};
}

}  // namespace kvo::fwloader
