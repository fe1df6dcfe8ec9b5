// The module of libkvocore.so: its one class and the four entry points.

#include "kvo/com/Module.h"

#include "kvo/cmdhandler/CmdHandler.h"

namespace {

using kvo::com::ClassTable;

ClassTable& Table() {
  static ClassTable table({{kvo::server::CLSID_CmdHandler, "kvocore.CmdHandler.1", "kvocore.CmdHandler",
                            "CmdHandler Class", "Apartment", &kvo::com::CreateObject<kvo::cmdhandler::CCmdHandler>}});
  return table;
}

}  // namespace

KVO_COM_ENTRY_POINTS(Table())
