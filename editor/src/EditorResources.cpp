/*
 * Builds the editor's strings, menus and key bindings in code and hands out one shared copy. Make
 * fills the string table first, then adds the menus and accelerators; EditorResources runs it on
 * the first call and returns the same object from then on. The application title and the untitled
 * name have no entries of their own: both are cut by field number from one multi-line document
 * string, so the order of its lines matters.
 */
#include "EditorResources.h"

namespace kvo::editor {

using kvo::ui::Accel;
using kvo::ui::FCONTROL;
using kvo::ui::FSHIFT;
using kvo::ui::FVIRTKEY;
using kvo::ui::MenuItemTemplate;

namespace {

kvo::ui::Resources Make() {
  kvo::ui::Resources r{
      {res::TitleFunctions, "Fonctions"},
      {res::TitleInstallation, "Installation"},
      {res::SimPane, ""},
      {res::AnimationPane, ""},
      {res::DocString,
       "Zelvan Win 1.32\nsans nom\nkvo\nFichiers Zelvan (*.kvo)\n.kvo\nDocument.KVO\nProjet Zelvan Win"},
      {res::ReportCancel, "&Annuler"},
      {res::ReportConfirm, "&Créer le rapport"},
      {res::ReportChooserTitle, "Sélectionner un rapport"},
  };
  const MenuItemTemplate separator;
  // Entries 3 to 7 are placeholders that the commands turn into popups.
  constexpr unsigned kPlaceholder = 65535;
  // MainMenu, Accelerators and DocString share the number 128; they stay apart because each kind
  // is added through its own call or table.
  r.AddMenu(res::MainMenu,
            {
                {"&Fichier",
                 0,
                 0,
                 {{"&Nouveau projet\tCtrl+N", 57600},
                  {"&Ouvrir projet...\tCtrl+O", 57601},
                  {"&Enregistrer projet\tCtrl+S", 57603},
                  {"Enregistrer projet &sous...", 57604},
                  separator,
                  {"Recent File", 57616},
                  separator,
                  {"&Fermer", 57665}}},
                {"&Editer", 0, 0, {{"&Annuler\tCtrl+Z", 57643}, {"&Répéter\tCtrl+Y", 57644}}},
                {"&Afficher",
                 0,
                 0,
                 {{"Afficher configuration\tESC", 32882}, {"&Barre d'outils", 59392}, {"&Bar d'états", 59393}}},
                {"&Insérer", kPlaceholder},
                {"&Librairie", kPlaceholder},
                {"&Simulation", kPlaceholder},
                {"&Centrale", kPlaceholder},
                {"&Documentation", kPlaceholder},
                {"&Aide", 0, 0, {{"&Aide sur Zelvan Win", 57667}, separator, {"&A propos de Zelvan Win...", 57664}}},
            });
  r.AddMenu(res::DebugMenu, {{"Debug", 0, 0, {{"&Inspector", 32791}, {"ReInit menus", 32904}}}});
  // The menu texts name keys such as Ctrl+N or ESC, and this table binds them to the same command
  // ids, so a shortcut has to change in both places. F6 and Tab both send 57680.
  r.AddAccelerators(res::Accelerators, {
                                           {FVIRTKEY | FCONTROL, 'N', 57600},
                                           {FVIRTKEY | FCONTROL, 'O', 57601},
                                           {FVIRTKEY | FCONTROL, 'S', 57603},
                                           {FVIRTKEY, kvo::ui::VK_ESCAPE, 32882},
                                           {FVIRTKEY | FSHIFT, kvo::ui::VK_F1, 57669},
                                           {FVIRTKEY, kvo::ui::VK_F6, 57680},
                                           {FVIRTKEY, kvo::ui::VK_TAB, 57680},
                                           {FVIRTKEY | FSHIFT, kvo::ui::VK_F6, 57681},
                                           {FVIRTKEY | FCONTROL | FSHIFT, 'X', 32831},
                                           {FVIRTKEY | FCONTROL, 'Y', 57644},
                                           {FVIRTKEY | FCONTROL, 'Z', 57643},
                                       });
  return r;
}

}  // namespace

const kvo::ui::Resources& EditorResources() {
  // Built on first use and kept until the program ends, so callers may hold the reference.
  static const kvo::ui::Resources resources = Make();
  return resources;
}

namespace {
// Field `index` of the document string (fields end at "\n").
std::string DocStringField(int index) {
  const std::string doc = EditorResources().LoadString(res::DocString);
  std::size_t begin = 0;
  // Each round moves begin just past the next line break. For index 1 the break is at 15, so begin
  // becomes 16.
  for (int i = 0; i < index && begin != std::string::npos; ++i) {
    begin = doc.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  // Asking for more fields than the string has gives an empty result.
  if (begin == std::string::npos) return {};
  // The length runs to the next break: field 1 is substr(16, 24 - 16), "sans nom". In the last
  // field find returns npos, and substr cuts the huge length at the end of the string.
  return doc.substr(begin, doc.find('\n', begin) - begin);
}
}  // namespace

std::string AppTitle() { return DocStringField(0); }

std::string UntitledName() { return DocStringField(1); }

}  // namespace kvo::editor
