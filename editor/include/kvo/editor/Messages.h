/*
 * Gathers the texts of the editor's message boxes as UTF-8 constants; the French ones pass through
 * Utf8ToAnsi before they are shown, while the ASCII text OleFailed is shown as it stands.
 */
#pragma once
// The editor's own message texts (UTF-8 here; shown as Windows-1252).

namespace kvo::editor::msg {

inline constexpr const char* OpenNewerWithLoss =  // 61249
    "Le projet a été créé dans une version plus récente de Zelvan Win.\n"
    "Risque de perte d'informations concernant le projet à l'ouverture.\nOuvrir le projet ?";
inline constexpr const char* NewerVersion =  // 61250
    "Le projet a été créé dans une version plus récente de Zelvan Win, impossible de l'ouvrir. \n"
    "Mettre à niveau vers la version la plus récente de Zelvan Win";
inline constexpr const char* OpenFailed = "Erreur d'ouverture du projet.";  // 61251
// The place holder is filled by a text search for "%s", not by printf, and the search result is
// used unchecked: a text without "%s" would make the replacement throw.
inline constexpr const char* BackupFailed =                                // 61252, %s the backup
    "Erreur. Sauvegarde du fichier de projet\n%s\n enregistrement impossible.";
inline constexpr const char* SaveFailed = "Erreur. Impossible d'enregistrer le fichier de projet.";  // 61253
inline constexpr const char* Reinstall =                                                              // 61254
    "Impossible de démarrer Zelvan Win. \nRéinstaller Zelvan Win";
inline constexpr const char* OleFailed =  // 100
    "OLE initialization failed.  Make sure that the OLE libraries are the correct version.";

}  // namespace kvo::editor::msg
