// The toolkit's own texts in the desktop's language: this program runs
// with a Danish desktop (LANG=da_DK.UTF-8, set by its test definition),
// and the language is chosen as the application starts.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include "kvo/ui/Application.h"
#include "kvo/ui/Dialog.h"

namespace {

TEST(ToolkitLanguage, StandardButtonsSpeakTheDesktopsLanguageAndOurOwnTextsStay) {
  int argc = 1;
  char arg0[] = "kvo_ui_language_tests";
  char* argv[] = {arg0, nullptr};
  kvo::ui::Application app(argc, argv, "Sprogtest");

  // The buttons the message boxes are made of.
  struct Case {
    QMessageBox::StandardButton button;
    const char* text;
  };
  const Case cases[] = {
      {QMessageBox::Yes, "&Ja"},
      {QMessageBox::No, "&Nej"},
      {QMessageBox::Cancel, "&Annuller"},
      {QMessageBox::Save, "&Gem"},
      {QMessageBox::Close, "&Luk"},
  };
  QMessageBox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QAbstractButton* made = box.addButton(c.button);
    ASSERT_NE(made, nullptr);
    // Mnemonics differ between Qt's own catalogue versions: compare without them.
    EXPECT_EQ(made->text().remove(u'&'), QString::fromUtf8(c.text).remove(u'&'));
  }

  // A dialog of our own keeps its texts as its template gives them.
  using kvo::ui::ControlKind;
  kvo::ui::Dialog own(kvo::ui::DialogTemplate(1, "Rediger", 100, 40,
                                              {{kvo::ui::IDCANCEL, ControlKind::PushButton, "Cancel", 10, 10, 50, 14}}));
  ASSERT_TRUE(own.Create());
  EXPECT_EQ(own.GetItemText(kvo::ui::IDCANCEL), "Cancel");
  own.DestroyWindow();
}

}  // namespace
