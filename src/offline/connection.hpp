#pragma once
// The store's one connection under its mutex ("Speicher"), for the store's
// own functions (src/offline) and for tests that set up or read back rows.
// Every other module goes through the store's functions.

#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "util/lock.hpp"

namespace offline {

util::Locked<Connection>& locked_connection(OfflineStore& store);

}  // namespace offline
