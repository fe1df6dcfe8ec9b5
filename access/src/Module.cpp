// The module of libkvolink.so: its class table and the four entry points.

#include "kvo/com/Module.h"

#include "kvo/access/KvoStatus.h"

namespace {

kvo::com::ClassTable& Table() {
  static kvo::com::ClassTable table({
      {kvo::link::CLSID_KVOStatus, kvo::link::kStatusProgId, kvo::link::kStatusVersionIndependentProgId,
       kvo::link::kStatusDescription, "Free", &kvo::com::CreateObject<kvo::access::CKVOStatus>},
  });
  return table;
}

}  // namespace

KVO_COM_ENTRY_POINTS(Table())
