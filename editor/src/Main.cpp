// Domaro: the project editor.

#include "kvo/editor/DomaroApp.h"

int main(int argc, char** argv) { return kvo::editor::CDomaroApp().Run(argc, argv); }
