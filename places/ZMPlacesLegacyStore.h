#pragma once
// ZMPlacesLegacyStore: reads the saved places of older versions (Places-6.0.storedata and
// Places-5.0.storedata), object stores written in the platform's XML form:
//
//   <?xml version="1.0" standalone="yes"?>
//   <!DOCTYPE database SYSTEM "file:///System/Library/DTDs/CoreData.dtd">
//   <database>
//     <databaseInfo> <version>134481920</version> <UUID>…</UUID> … </databaseInfo>
//     <object type="PLACEGROUP" id="z103">
//       <attribute name="placename" type="string">Trips</attribute>
//       <attribute name="disabled" type="bool">0</attribute>
//       <relationship name="placeitems" type="0/0" destination="PLACEITEM" idrefs="z102 z104"></relationship>
//     </object>
//     <object type="PLACE" id="z102">
//       <attribute name="latitude" type="decimal">48.8566</attribute>
//       <attribute name="options" type="transformable">YnBsaXN0MDDUAQID…</attribute>
//       <relationship name="parent" type="1/1" destination="PLACEGROUP" idrefs="z103"></relationship>
//     </object>
//   </database>
//
// Entity, attribute and relationship names are written in other cases than the model's; they are
// matched ignoring case. Binary and transformable values are base64 text; transformable values
// are keyed archives and only the classes KeyedArchive allows are read. Unknown entities,
// attributes and values of the wrong form are left out. The DTD is never read and a document with
// an internal DTD subset or entity references is refused.
//
// Every migrated place gets the options {"automaticCountryName": 1 when it has no country, else 0,
// "automaticCountryCode": true}; `parentDisabled` is recomputed from the groups; a parent chain
// that would run in a circle is cut.

#include <QString>

class Error;
class ManagedObjectContext;

namespace ZMPlacesLegacyStore {

// Inserts the items of the XML store at `path` into `context` (undo registration is the caller's
// business). False with the error when the file can't be read or is not such a store; the
// context is then left without any of its items.
bool importStore(const QString &path, ManagedObjectContext *context, Error *error);

} // namespace ZMPlacesLegacyStore
