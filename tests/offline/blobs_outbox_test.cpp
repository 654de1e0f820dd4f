// Local blobs and the outbox rows in the store: references, sealing,
// release, queueing with summaries, the end of a sent row and failed writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include <sqlite3.h>

#include "offline/accounts.hpp"
#include "offline/blobs.hpp"
#include "offline/connection.hpp"
#include "offline/outbox.hpp"
#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// The view points into the caller's text and copies nothing, so the text has to outlive it.
// Passing a temporary string is fine as long as the call that uses the view ends in the same full
// expression.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string text_of(const offline::Bytes& b) { return {b.begin(), b.end()}; }

class BlobsOutboxTest : public test_support::StoreTest {
 protected:
  // The assertion sits inside the lambda, so a statement that fails marks the test as failed but
  // leaves only the lambda; the test itself runs on.
  void run(std::string_view sql) {
    offline::locked_connection(*store_).with([&](offline::Connection& c) { ASSERT_TRUE(offline::execute(c, sql)); });
  }
  // A query that cannot be prepared or yields no row gives -1, which no count(*) can return, so a
  // broken query is not mistaken for an empty table.
  std::int64_t count(std::string_view sql) {
    return offline::locked_connection(*store_).with([&](offline::Connection& c) {
      auto query = offline::Statement::prepare(c, sql);
      return query && query->step() == SQLITE_ROW ? query->column_int64(0) : -1;
    });
  }
  // A refused insert marks the test as failed and gives -1 instead of reading a value that is not
  // there.
  std::int64_t queue(std::string_view account, std::string_view body) {
    auto row = offline::queue_outbox_request(*store_, account, bytes(body));
    EXPECT_TRUE(row.ok());
    return row.ok() ? row.value() : -1;
  }
};

TEST(BlobReference, ReadsBySignedDecimalOnly) {
  // Twenty nines are more than the 19 digits of the largest signed 64-bit number, so this id
  // overflows and has to give nothing rather than a wrapped or clamped number.
  const std::string nines(20, '9');
  // One sign may follow the prefix. In "offline-blob--3" the first dash still belongs to the
  // prefix and the second is the sign, hence -3. A sign without digits, a second sign, a space or
  // anything after the digits gives no id.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"offline-blob-12", 12},  {"offline-blob-+12", 12}, {"offline-blob--3", -3},       {"offline-blob-", {}},
      {"offline-blob--", {}},   {"offline-blob-12a", {}}, {"offline-blob-" + nines, {}}, {"offline-blob-+", {}},
      {"offline-blob-++1", {}}, {"blob-12", {}},          {"offline-blob- 1", {}},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(offline::blob_id(text), id) << text;
}

TEST(BlobReference, ListsEachReferenceOnceInFirstOrder) {
  // The scan over a body is looser than blob_id: it takes the digits and stops at the first other
  // character, so "offline-blob-4x" counts as a reference to 4, while blob_id refuses the same
  // text as a whole. A prefix without digits is no reference.
  EXPECT_EQ(
      offline::blob_refs(R"({"a":"offline-blob-3","b":"offline-blob-3","c":"offline-blob-4x","d":"offline-blob-y"})"),
      (std::vector<std::string>{"offline-blob-3", "offline-blob-4"}));
  EXPECT_TRUE(offline::blob_refs("offline-blob-").empty());
}

TEST_F(BlobsOutboxTest, BlobsAreSealedReadAndDeleted) {
  const std::string content("\x00\x01binary\xff", 9);
  auto ref = offline::put_blob(*store_, "image/png", bytes(content));
  ASSERT_TRUE(ref.ok());
  EXPECT_TRUE(ref.value().starts_with("offline-blob-"));
  auto blob = offline::get_blob(*store_, ref.value());
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->kind, "image/png");
  EXPECT_EQ(text_of(blob->content), content);
  // Stored sealed: the plain bytes are nowhere in the row.
  EXPECT_EQ(count("select count(*) from blobs where instr(data, 'binary')>0"), 0);

  EXPECT_FALSE(offline::get_blob(*store_, "offline-blob-999"));
  // A text that does not read as a reference deletes nothing, and the blob stored above can still
  // be read.
  offline::delete_blob(*store_, "no reference");
  EXPECT_TRUE(offline::get_blob(*store_, ref.value()));
  offline::delete_blob(*store_, ref.value());
  EXPECT_FALSE(offline::get_blob(*store_, ref.value()));
}

TEST_F(BlobsOutboxTest, AFailedBlobInsertGivesNoReference) {
  // A queued row makes the connection's last inserted row id point elsewhere.
  queue("k", R"({"calls":[]})");
  // The trigger lets the insert fail inside SQLite. If the result went unchecked, the id left by
  // the queued row would be turned into a reference to a blob that does not exist.
  run("create trigger refuse before insert on blobs begin select raise(fail, 'voll'); end");
  auto ref = offline::put_blob(*store_, "text/plain", bytes("x"));
  ASSERT_FALSE(ref.ok());
  EXPECT_EQ(ref.failure(), "Anhang konnte nicht gespeichert werden");
}

TEST_F(BlobsOutboxTest, AFailedOutboxInsertGivesNoRow) {
  run("create trigger refuse before insert on outbox begin select raise(fail, 'voll'); end");
  auto row = offline::queue_outbox_request(*store_, "k", bytes("{}"));
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.failure(), "Postausgang konnte nicht gespeichert werden");
}

TEST_F(BlobsOutboxTest, ReleaseKeepsBlobsAQueuedRowNames) {
  const std::string five = offline::put_blob(*store_, "a", bytes("5")).value();
  const std::string six = offline::put_blob(*store_, "a", bytes("6")).value();
  // The row belongs to another account and names the blob deep inside its calls. Both must still
  // count, because blobs are shared by all rows of the outbox and are found by their text in the
  // body.
  queue("other account", R"({"calls":[["Email/import",{"blobId":")" + five + R"("}]]})");
  // This body names both blobs but is not in the queue itself. Only "six" is named by no waiting
  // row, so only "six" goes.
  offline::release_request_blobs(*store_, bytes(R"({"x":")" + five + R"(","y":")" + six + R"("})"));
  EXPECT_TRUE(offline::get_blob(*store_, five));
  EXPECT_FALSE(offline::get_blob(*store_, six));
}

TEST_F(BlobsOutboxTest, SummariesByTable) {
  // A body that is no JSON gives the empty summary. A "summary" member wins over the calls, and
  // entries of "to" that are no text are dropped. Without it the first created mail in document
  // order is used: "k2" comes before "k1" in the text, so the subject is "Zwei", although sorted
  // keys would give "Eins". "sending" is true only for the body with an EmailSubmission/set call.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nicht json", R"({"subject":"","to":[],"sending":false})"},
      {R"({"summary":{"subject":"Hallo","to":["a@x",1,"b@x"]}})",
       R"({"subject":"Hallo","to":["a@x","b@x"],"sending":false})"},
      {R"({"calls":[["Email/set",{"create":{"k2":{"subject":"Zwei","to":[{"email":"z@x"}]},"k1":{"subject":"Eins","to":[{"email":"e@x"},{"name":"ohne"}]}}},"0"],["EmailSubmission/set",{},"1"]]})",
       R"({"subject":"Zwei","to":["z@x"],"sending":true})"},
      {R"({"summary":{"subject":"S"},"calls":[["Email/set",{"create":{"k":{"to":[]}}},"0"]]})",
       R"({"subject":"S","to":[],"sending":false})"},
  };
  for (const auto& [body, summary] : cases) EXPECT_EQ(offline::outbox_summary(bytes(body)), summary) << body;
}

TEST_F(BlobsOutboxTest, PendingRowsAreTheAccountsWaitingOnesInOrder) {
  const std::int64_t a = queue("k", R"({"n":1})");
  const std::int64_t other = queue("j", R"({"n":2})");
  const std::int64_t b = queue("k", R"({"n":3,"calls":[["EmailSubmission/set",{},"0"]]})");
  const std::int64_t c = queue("k", R"({"n":4})");
  // A row with an error no longer waits, so "c" is missing from the pending rows below until its
  // error is cleared.
  offline::set_outbox_error(*store_, c, "Status 500");
  auto rows = offline::outbox_pending_rows(*store_, "k");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, a);
  EXPECT_EQ(rows[1].id, b);
  EXPECT_EQ(rows[0].path, "/api/jmap");
  EXPECT_EQ(text_of(rows[1].body), R"({"n":3,"calls":[["EmailSubmission/set",{},"0"]]})");
  EXPECT_EQ(offline::outbox_pending_rows(*store_, "j").at(0).id, other);

  // The calls below take no account and work on the current one, which is set here. Of its three
  // rows only "b" submits a mail, hence one sending row.
  offline::rekey_store(*store_, "k");
  EXPECT_EQ(offline::count_sending(*store_), 1);
  auto listed = offline::outbox_list(*store_);
  ASSERT_GE(listed.size(), 3u);
  EXPECT_EQ(listed.back().error, "Status 500");
  offline::clear_outbox_error(*store_, c);
  // With its error cleared, "c" waits again beside "a" and "b". The row of account "j" would make
  // it four and is not counted.
  EXPECT_EQ(offline::pending_outbox(*store_).size(), 3u);
}

TEST_F(BlobsOutboxTest, ASentRowMapsItsIdsAndReleasesOnlyItsOwnBlobs) {
  const std::string shared = offline::put_blob(*store_, "a", bytes("s")).value();
  const std::string own = offline::put_blob(*store_, "a", bytes("o")).value();
  const std::int64_t first = queue("k", R"({"a":")" + shared + R"(","b":")" + own + R"("})");
  const std::int64_t second = queue("k", R"({"a":")" + shared + R"("})");

  // Both blobs are offered for release, but the second row still names "shared", so only "own" may
  // go. The row must be gone before its blobs are checked, or it would hold on to them itself.
  offline::finish_sent_row(*store_, first, {{"k1", "M7"}}, {shared, own});
  EXPECT_EQ(count("select count(*) from outbox"), 1);
  EXPECT_TRUE(offline::get_blob(*store_, shared));
  EXPECT_FALSE(offline::get_blob(*store_, own));
  // A placeholder id is built from the row id and the creation key. "k1" is also the start of
  // "k10", so the mapping has to match the whole id; a plain text replacement would turn the
  // second one into "M70".
  std::string text =
      R"({"emailId":"offline-)" + std::to_string(first) + R"(-k1","x":"offline-)" + std::to_string(first) + R"(-k10"})";
  offline::apply_id_map(*store_, text);
  EXPECT_EQ(text, R"({"emailId":"M7","x":"offline-)" + std::to_string(first) + R"(-k10"})");

  // The discarded row was the last one to name "shared", so its blob goes with it.
  offline::discard_outbox_row(*store_, second);
  EXPECT_FALSE(offline::get_blob(*store_, shared));
  offline::clear_id_map(*store_);
  EXPECT_EQ(count("select count(*) from idmap"), 0);
}

TEST_F(BlobsOutboxTest, ARowWhoseDeleteFailsStaysWithItsBlobsAndNoMapping) {
  const std::string blob = offline::put_blob(*store_, "a", bytes("b")).value();
  const std::int64_t row = queue("k", R"({"a":")" + blob + R"("})");
  // With the delete refused, finishing must leave no half-done state: a row that stays queued
  // still needs its blob, and a mapping must not exist for a row that still counts as unsent.
  run("create trigger keep before delete on outbox begin select raise(fail, 'nein'); end");
  offline::finish_sent_row(*store_, row, {{"k1", "M1"}}, {blob});
  EXPECT_EQ(count("select count(*) from outbox"), 1);
  EXPECT_EQ(count("select count(*) from idmap"), 0);
  EXPECT_TRUE(offline::get_blob(*store_, blob));
}

}  // namespace
