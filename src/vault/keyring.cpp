/*
 * Reads and writes one secret in the desktop's Secret Service through blocking libsecret calls. A
 * read connects, searches by the two attributes, unlocks and loads the secret, and reports how far
 * it got as an outcome. When the entry is found or absent it also hands back an Entry, which the
 * caller passes to the write so that the same connection, and the same item if there is one, is
 * used again. GLib objects and errors are held in owning handles, so early returns release them.
 */
#include "vault/keyring.hpp"

#include <libsecret/secret.h>

#include "vault/vault.hpp"

#include "util/handle.hpp"

namespace vault::keyring {
namespace {

// Drops the list's reference to each item along with the list nodes; an item needed longer must be
// referenced separately.
void free_items(GList* list) { g_list_free_full(list, g_object_unref); }

using ServicePtr = util::Owned<SecretService, g_object_unref>;
using ErrorPtr = util::Owned<GError, g_error_free>;
using HashPtr = util::Owned<GHashTable, g_hash_table_unref>;
using ValuePtr = util::Owned<SecretValue, secret_value_unref>;
using ItemList = util::Owned<GList, free_items>;

// Items are matched by their two attributes only, whoever created them.
const SecretSchema* schema() {
  // Static, so the pointer handed out stays valid; the null name ends the attribute list. The
  // names must match the keys in `attributes`.
  static const SecretSchema value = {"org.freedesktop.Secret.Generic",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// The table has no destroy functions and stores bare pointers, which works because keys and values
// are constants that outlive it. The casts only satisfy GLib's signature.
HashPtr attributes() {
  HashPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(keyring_service));
  g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(keyring_user));
  return table;
}

}  // namespace

// Members are destroyed in reverse order, so the item is let go before the service it came from.
struct Entry {
  ServicePtr service;
  util::Owned<SecretItem, g_object_unref> item;  // null: no entry yet
};

// Defined here because the header only declares Entry, and deleting it needs the full type.
void release_entry(Entry* entry) { delete entry; }

ReadResult read_entry() {
  ReadResult result;
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!service || error) {
    result.outcome = Outcome::unavailable;
    return result;
  }

  // Locked items are included and unlocked where the desktop allows it; an
  // item that stays locked is a failed read, not a missing entry.
  raw_error = nullptr;
  // SECRET_SEARCH_ALL asks for every match instead of one; the code below uses the first in the
  // list.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  ItemList items(secret_service_search_sync(service.get(), schema(), attributes().get(), flags, nullptr, &raw_error));
  // The error is tested before the list, since a failed search also returns null and would
  // otherwise pass for an absent entry.
  error.reset(raw_error);
  if (error) {
    result.outcome = Outcome::read_failed;
    return result;
  }
  if (!items) {
    result.outcome = Outcome::absent;
    // An absent entry still carries the service, so `write_entry` can create the item without
    // connecting again.
    result.entry.reset(new Entry{std::move(service), nullptr});
    return result;
  }

  // Borrowed from `items`, which releases it on return.
  auto* item = static_cast<SecretItem*>(items.get()->data);
  if (secret_item_get_locked(item)) {
    result.outcome = Outcome::read_failed;
    return result;
  }
  ValuePtr value(secret_item_get_secret(item));
  // The search may deliver an item without its secret; it is then loaded singly, and a secret
  // still missing counts as a failed read.
  if (!value) {
    raw_error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw_error)) {
      error.reset(raw_error);
      result.outcome = Outcome::read_failed;
      return result;
    }
    error.reset(raw_error);
    value.reset(secret_item_get_secret(item));
    if (!value) {
      result.outcome = Outcome::read_failed;
      return result;
    }
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Copied by length, as the bytes belong to `value` and go with it.
  result.secret.assign(bytes, length);
  result.outcome = Outcome::found;
  // Takes a reference of its own, because the list's one ends with this function.
  result.entry.reset(new Entry{std::move(service),
                               util::Owned<SecretItem, g_object_unref>(static_cast<SecretItem*>(g_object_ref(item)))});
  return result;
}

// Three cases: an Entry with an item gets its secret replaced in place, one without an item stores
// through its service, and a null Entry opens a connection first.
bool write_entry(Entry* entry, const std::string& secret) {
  GError* raw_error = nullptr;
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  if (entry && entry->item) {
    const gboolean ok = secret_item_set_secret_sync(entry->item.get(), value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    return ok && !error;
  }
  // Keeps a connection opened here alive until the store is done; `service` itself owns nothing.
  ServicePtr own;
  SecretService* service = entry ? entry->service.get() : nullptr;
  if (!service) {
    own.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!own || error) return false;
    service = own.get();
    raw_error = nullptr;
  }
  const gboolean ok = secret_service_store_sync(service, schema(), attributes().get(), SECRET_COLLECTION_DEFAULT,
                                                "Quelmar Mail Geraeteschluessel", value.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  return ok && !error;
}

}  // namespace vault::keyring
