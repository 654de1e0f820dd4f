#pragma once
// Sealed rows of S/MIME certificates and OpenPGP keys. Own certificates and
// own secret keys belong to the device and serve every account; other
// people's certificates and public keys belong to one account (the current
// one). The rows hold sealed bytes only: the record types and their JSON
// are the business of src/secure/smime and src/secure/openpgp.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "offline/store.hpp"

namespace offline {

// Certificates. Fingerprints are lower-case hex SHA-256 of the DER.

// Seals the record (an own certificate's JSON) and stores it as own; a
// row of that fingerprint, own or not, becomes this own certificate.
void put_own_cert(OfflineStore& store, std::string_view fingerprint, std::optional<std::string_view> email,
                  std::span<const std::uint8_t> record);
// The opened values of the own rows in fingerprint order; rows that do not
// open are skipped.
std::vector<Bytes> own_cert_rows(OfflineStore& store);
// Stores another person's certificate (DER) for an account. Nothing for an
// empty account or a fingerprint that is an own certificate's. A row that
// exists gets the new e-mail and value and keeps `confirmed`.
void put_peer_cert(OfflineStore& store, std::string_view account, std::string_view fingerprint,
                   std::optional<std::string_view> email, std::span<const std::uint8_t> der);
void confirm_peer_cert(OfflineStore& store, std::string_view account, std::string_view fingerprint);
// The DER of the account's confirmed certificates, in fingerprint order.
std::vector<Bytes> confirmed_peer_certs(OfflineStore& store, std::string_view account);
// The opened values of the own rows with that e-mail, then those of the
// current account's peer rows; e-mails compared with SQLite's `lower`, which
// folds only A to Z.
std::vector<Bytes> certs_for_email(OfflineStore& store, std::string_view email);
// Deletes the fingerprint from the own rows and from every account's peer rows.
void delete_cert(OfflineStore& store, std::string_view fingerprint);

// OpenPGP keys.

// A secret key is stored device-wide. A public key goes to the current
// account's peer rows; nothing while no account is current or when the
// fingerprint is an own key's.
void put_pgp_key(OfflineStore& store, std::string_view fingerprint, std::optional<std::string_view> email, bool secret,
                 std::span<const std::uint8_t> record);
// The opened values of every own key, then of the current account's peer keys.
std::vector<Bytes> pgp_key_rows(OfflineStore& store);
// Deletes the fingerprint from the own keys and from every account's peer keys.
void delete_pgp_key(OfflineStore& store, std::string_view fingerprint);

}  // namespace offline
