/*
 * Keeps server answers for later reading, sealed in the cache table. cache_put packs status,
 * headers and body into one byte frame, seals it, writes the row and then trims the table;
 * cache_get goes the other way through unseal, split_frame and read_frame, and a failure at any
 * step gives no answer. Sealing and opening happen outside the hold of the connection, which
 * covers just the SQL.
 */
#include "offline/cache.hpp"

#include <sqlite3.h>

#include "offline/connection.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "vault/vault.hpp"

namespace offline {
namespace {

// remove_account_data, delete_external_account and rekey_store match or rewrite keys by the
// "<account>|" prefix, so this form cannot change without them.
std::string row_key(const std::string& account_key, const std::string& request_key) {
  return account_key + "|" + request_key;
}

std::string head_of(const CachedAnswer& answer) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  // A list of pairs rather than an object, so header names that occur twice and the order of the
  // headers survive.
  for (const auto& [name, value] : answer.headers) headers.push_back({name, value});
  nlohmann::ordered_json head = nlohmann::ordered_json::object();
  head["headers"] = std::move(headers);
  head["status"] = answer.status;
  return util::write_record(head);
}

}  // namespace

Bytes frame_answer(const CachedAnswer& answer) {
  const std::string head = head_of(answer);
  const auto length = static_cast<std::uint32_t>(head.size());
  Bytes frame;
  frame.reserve(4 + head.size() + answer.body.size());
  // Highest byte first; the cast keeps the low 8 bits of the shifted value. A head of 300 bytes
  // gives 0, 0, 1, 44.
  for (const int shift : {24, 16, 8, 0}) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), head.begin(), head.end());
  frame.insert(frame.end(), answer.body.begin(), answer.body.end());
  return frame;
}

// Both parts are views into `frame`, which has to outlive them.
std::optional<FrameParts> split_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4) return std::nullopt;
  const std::uint64_t length = (std::uint64_t{frame[0]} << 24) | (std::uint64_t{frame[1]} << 16) |
                               (std::uint64_t{frame[2]} << 8) | std::uint64_t{frame[3]};
  // The subtraction cannot wrap, because shorter frames were turned away above. In a 10-byte frame
  // a length of 6 leaves an empty body, and 7 gives nothing.
  if (length > frame.size() - 4) return std::nullopt;
  return FrameParts{util::as_text(frame.subspan(4, length)), frame.subspan(4 + length)};
}

std::optional<CachedAnswer> read_frame(std::span<const std::uint8_t> frame) {
  const std::optional<FrameParts> parts = split_frame(frame);
  if (!parts) return std::nullopt;
  std::optional<nlohmann::json> head = util::read_json(parts->head, util::DuplicateKeys::last_wins);
  if (!head || !head->is_object()) return std::nullopt;

  const auto headers = head->find("headers");
  if (headers == head->end() || !headers->is_array()) return std::nullopt;
  const auto status = head->find("status");
  // A whole number that is not negative; 200.0 is a floating-point number
  // and gives no answer.
  if (status == head->end() || !status->is_number_integer()) return std::nullopt;
  if (!status->is_number_unsigned() && status->get<std::int64_t>() < 0) return std::nullopt;

  CachedAnswer answer;
  answer.status = static_cast<std::uint16_t>(status->get<std::uint64_t>());
  for (const nlohmann::json& pair : *headers) {
    // A malformed pair costs only that header; the rest of the answer is still used.
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
    answer.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  answer.body.assign(parts->body.begin(), parts->body.end());
  return answer;
}

void cache_put(OfflineStore& store, const std::string& account_key, const std::string& request_key,
               const CachedAnswer& answer) {
  if (account_key.empty() || answer.body.size() > max_cached_body) return;
  const Bytes sealed = vault::seal(frame_answer(answer));
  const std::string key = row_key(account_key, request_key);
  // The budget counts sealed bytes, which is what the row takes up, not the length of the body.
  const auto size = static_cast<std::int64_t>(sealed.size());
  const auto budget = static_cast<std::int64_t>(store.cache_budget);

  locked_connection(store).with([&](Connection& connection) {
    const std::int64_t at = util::unix_now();
    execute(connection, "insert or replace into cache(key, value, size, at) values(?1, ?2, ?3, ?4)",
            {std::string_view(key), std::span<const std::uint8_t>(sealed), size, at});
    // In SQLite "limit -1" means no limit, so the inner query lists what follows the 20,000 newest
    // rows: with 20,003 rows the 3 oldest go.
    execute(connection, "delete from cache where key in (select key from cache order by at desc limit -1 offset ?1)",
            {max_cache_rows});
    std::int64_t total = 0;
    if (std::optional<Statement> sum = Statement::prepare(connection, "select coalesce(sum(size),0) from cache");
        sum && sum->step() == SQLITE_ROW) {
      total = sum->column_int64(0);
    }
    // Runs once per store instead of looping, so the total can stay above the budget until later
    // stores trim further. If the sum could not be read, `total` is 0 and nothing is evicted.
    if (total > budget) {
      execute(connection, "delete from cache where key in (select key from cache order by at asc limit ?1)",
              {cache_eviction_rows});
    }
  });
}

std::optional<CachedAnswer> cache_get(OfflineStore& store, const std::string& account_key,
                                      const std::string& request_key) {
  if (account_key.empty()) return std::nullopt;
  const std::string key = row_key(account_key, request_key);
  std::optional<Bytes> sealed = locked_connection(store).with([&](Connection& connection) -> std::optional<Bytes> {
    std::optional<Statement> query =
        Statement::prepare(connection, "select value from cache where key=?1", {std::string_view(key)});
    if (!query || query->step() != SQLITE_ROW) return std::nullopt;
    return query->column_blob(0);
  });
  if (!sealed) return std::nullopt;
  std::optional<Bytes> frame = vault::unseal(*sealed);
  if (!frame) return std::nullopt;
  return read_frame(*frame);
}

// True says only that a row exists; cache_get can still give nothing for it when the value does
// not open or the frame is damaged.
bool cache_has(OfflineStore& store, const std::string& account_key, const std::string& request_key) {
  if (account_key.empty()) return false;
  const std::string key = row_key(account_key, request_key);
  return locked_connection(store).with([&](Connection& connection) {
    std::optional<Statement> query =
        Statement::prepare(connection, "select 1 from cache where key=?1", {std::string_view(key)});
    return query && query->step() == SQLITE_ROW;
  });
}

}  // namespace offline
