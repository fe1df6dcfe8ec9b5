#pragma once
// The module of the library Server: its class table, the creation of its
// classes by class identifier, its registration, and the application
// object's title and profile.

#include <span>
#include <string>

#include "kvo/com/Module.h"
#include "kvo/registry/Registry.h"

namespace kvo::server {

// One row of the library's class table, in table order.
struct ClassRow {
  const char* coclass;         // the coclass name
  const char* progName;        // ProgID "Server.<progName>.1", description "<progName> Class"
  CLSID clsid;
  const char* threadingModel;  // "Both" or "Apartment"
};
// Every row of the table, whether its class is built or not.
std::span<const ClassRow> ClassRows();

// The creation function of a class that is built.
struct ClassCreator {
  CLSID clsid;
  kvo::com::CreatorFn create;
};
// The areas of the library add their classes' creators while it loads;
// only rows with a creator enter the class table.
bool AddClassCreators(std::span<const ClassCreator> creators);

// The class table: the rows whose classes are built, in table order.
kvo::com::ClassTable& Classes();

// Creates an object of this library's class table, or else through the
// registry (any server kind).
HRESULT CreateServerObject(REFCLSID clsid, REFIID riid, void** ppv);
// The class object behind CreateServerObject, for a caller that makes many
// objects of one class.
HRESULT GetServerClassObject(REFCLSID clsid, IClassFactory** factory);

// Registration of every class of the table and of the type library.
HRESULT RegisterLibrary(const std::string& modulePath = {});
HRESULT UnregisterLibrary();

// The class interfaces without methods that an element class answers
// besides its bases' (most carry its class identifier less one).
std::span<const IID> ClassInterfacesOf(REFCLSID clsid);

// The application object: the library's title (the caption of its message
// boxes) and its profile below "Software\Halmor DOMARO\<title>".
const std::string& AppTitle();
kvo::reg::Profile& AppProfile();

}  // namespace kvo::server
