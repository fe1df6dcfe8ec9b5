// The module of libkvolink.so: its class table and the four entry points.

#include "kvo/com/Module.h"

#include "kvo/access/KvoStatus.h"
#include "kvo/access/SimBridge.h"
#include "kvo/access/UpDownloadManager.h"

namespace {

// The table is a function-local static, so it is built on the first call and every later call
// hands out the same object. A new class needs its own row here, pairing its CLSID and names with
// the CreateObject instance for its type.
kvo::com::ClassTable& Table() {
  static kvo::com::ClassTable table({
      {kvo::link::CLSID_KVOStatus, kvo::link::kStatusProgId, kvo::link::kStatusVersionIndependentProgId,
       kvo::link::kStatusDescription, "Free", &kvo::com::CreateObject<kvo::access::CKVOStatus>},
      {kvo::link::CLSID_Sim, kvo::link::kSimProgId, kvo::link::kSimVersionIndependentProgId,
       kvo::link::kSimDescription, "Apartment", &kvo::com::CreateObject<kvo::access::CSimRelay>},
      {kvo::link::CLSID_SimHandler, kvo::link::kSimHandlerProgId, kvo::link::kSimHandlerVersionIndependentProgId,
       kvo::link::kSimHandlerDescription, "Free", &kvo::com::CreateObject<kvo::access::CSim>},
      {kvo::link::CLSID_UpDownloadManager, kvo::link::kUpDownloadProgId, kvo::link::kUpDownloadVersionIndependentProgId,
       kvo::link::kUpDownloadDescription, "Apartment", &kvo::com::CreateObject<kvo::access::CUpDownloadManager>},
  });
  return table;
}

}  // namespace

// However often the expansion evaluates Table(), it gets the one shared table.
KVO_COM_ENTRY_POINTS(Table())
