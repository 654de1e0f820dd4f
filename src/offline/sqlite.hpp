#pragma once
// A small owning layer over the SQLite C API: a connection, prepared
// statements and their numbered parameters. Values from outside only ever
// reach SQL as bound parameters.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace offline {

using Bytes = std::vector<std::uint8_t>;

// One bound parameter: NULL, an integer, a text or a blob.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string_view, std::span<const std::uint8_t>>;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return handle_; }
  std::string error_text() const;

 private:
  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares the statement and binds the values to ?1, ?2 … in order.
  // Nothing when preparing fails or the count of values differs from the
  // statement's parameters.
  static std::optional<Statement> prepare(const Connection& connection, std::string_view sql,
                                          std::initializer_list<Value> values = {});

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  void reset();

  int column_count() const;
  int column_type(int column) const;
  // Text of a column whose stored type is text and whose bytes are UTF-8.
  std::optional<std::string> column_text(int column) const;
  // Bytes of a column whose stored type is blob.
  std::optional<Bytes> column_blob(int column) const;
  std::int64_t column_int64(int column) const;

 private:
  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
  sqlite3_stmt* handle_ = nullptr;
};

// Prepares, binds and steps a statement until it is done. False on any failure.
bool execute(const Connection& connection, std::string_view sql, std::initializer_list<Value> values = {});

// Runs a batch of statements without parameters; stops at the first failure.
// Nothing on success, else SQLite's error text.
std::optional<std::string> execute_batch(const Connection& connection, const std::string& sql);

}  // namespace offline
