/*
 * Wraps SQLite handles in move-only owners and turns the library's result codes into optionals and
 * booleans. Statement::prepare compiles SQL, checks the parameter count and binds the values; step
 * then moves from row to row, and the column readers copy data out of the current row. They make
 * sense only after step has returned SQLITE_ROW. execute runs one such statement to its end, while
 * execute_batch hands a whole script to SQLite without bound values.
 */
#include "offline/sqlite.hpp"

#include <sqlite3.h>

#include "util/text.hpp"

namespace offline {

Connection::~Connection() {
  // sqlite3_close_v2 accepts a connection that still has unfinalized statements and frees it once
  // the last of them is gone, so the order in which a Connection and its Statements are destroyed
  // does not matter.
  if (handle_) sqlite3_close_v2(handle_);
}

Connection::Connection(Connection&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test a self-assignment would close the handle and then keep the dead pointer.
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

std::string Connection::error_text() const {
  return handle_ ? std::string(sqlite3_errmsg(handle_)) : std::string(sqlite3_errstr(SQLITE_NOMEM));
}

Statement::~Statement() {
  if (handle_) sqlite3_finalize(handle_);
}

Statement::Statement(Statement&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_finalize(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

std::optional<Statement> Statement::prepare(const Connection& connection, std::string_view sql,
                                            std::initializer_list<Value> values) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in a null byte. SQL made of nothing
  // but blanks or comments compiles to SQLITE_OK with a null statement, which the test of raw
  // turns into a failure.
  if (!connection.get() ||
      sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK ||
      !raw) {
    if (raw) sqlite3_finalize(raw);
    return std::nullopt;
  }
  Statement statement(raw);
  // From here on the Statement owns raw, so the early returns below finalize it. SQLite reports
  // the highest parameter number: ?1 used twice counts as one and takes one value.
  if (sqlite3_bind_parameter_count(raw) != static_cast<int>(values.size())) return std::nullopt;
  int index = 1;
  for (const Value& value : values) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(raw, index);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(raw, index, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view need not outlive
      // prepare.
      rc = sqlite3_bind_text64(raw, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const auto& blob = std::get<std::span<const std::uint8_t>>(value);
      // A zero-length blob is still a blob, not NULL.
      rc = blob.empty() ? sqlite3_bind_zeroblob(raw, index, 0)
                        : sqlite3_bind_blob64(raw, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return std::nullopt;
    ++index;
  }
  return statement;
}

int Statement::step() { return sqlite3_step(handle_); }

void Statement::reset() { sqlite3_reset(handle_); }

int Statement::column_count() const { return sqlite3_column_count(handle_); }

int Statement::column_type(int column) const { return sqlite3_column_type(handle_, column); }

std::optional<std::string> Statement::column_text(int column) const {
  // The type is read before sqlite3_column_text, which would convert other types: a stored integer
  // 5 gives nothing here, not "5".
  if (column >= column_count() || sqlite3_column_type(handle_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  const int length = sqlite3_column_bytes(handle_, column);
  std::string out(text ? text : "", text ? static_cast<std::size_t>(length) : 0);
  if (!util::valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<Bytes> Statement::column_blob(int column) const {
  if (column >= column_count() || sqlite3_column_type(handle_, column) != SQLITE_BLOB) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, column));
  const int length = sqlite3_column_bytes(handle_, column);
  // SQLite returns a null pointer for a zero-length blob. It becomes an empty vector, distinct
  // from the nullopt of a wrong type.
  if (!data || length <= 0) return Bytes{};
  return Bytes(data, data + length);
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(handle_, column); }

bool execute(const Connection& connection, std::string_view sql, std::initializer_list<Value> values) {
  std::optional<Statement> statement = Statement::prepare(connection, sql, values);
  if (!statement) return false;
  // Starting at SQLITE_ROW enters the loop; rows that the statement yields are discarded.
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = statement->step();
  return rc == SQLITE_DONE;
}

std::optional<std::string> execute_batch(const Connection& connection, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(connection.get(), sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return std::nullopt;
  std::string text = message ? std::string(message) : connection.error_text();
  sqlite3_free(message);
  return text;
}

}  // namespace offline
