// The offline answerer by table: every reply byte for byte, from the cache,
// the message list, the outbox and local blobs, and the refusals.
#include "outbox/offline_answer.hpp"
#include "api/router.hpp"
#include "gate/gate.hpp"
#include "offline/blobs.hpp"
#include "offline/cache.hpp"
#include "offline/connection.hpp"
#include "offline/outbox.hpp"
#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "tests/support/state_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Takes the length from the view, so no terminating zero gets into a body.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Shared by all replies that the answerer builds itself, refusals included. Replies from the cache
// carry their stored headers instead.
const api::HeaderList json_headers = {{"content-type", "application/json"}, {"cache-control", "no-store"}};

class OfflineAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-answer");
    ASSERT_FALSE(dir_.empty());
    state_ = test_support::make_state(dir_, *server::parse_https_url("https://mail.example.org/"));
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override {
    // The state holds the open store, so it is released before its directory is deleted.
    state_.reset();
    fs::remove_all(dir_);
  }

  // Runs one request through the answerer. The read-only flag and the cache key are derived from
  // the request by the api functions, so a test cannot pass a combination that contradicts its own
  // method, path and body.
  api::LocalReply answer(std::string method, std::string path, std::string body, std::string account = "k",
                         api::HeaderList headers = {}, std::string failure = "Verbindung fehlgeschlagen") {
    // Kept in the fixture so that the bytes are still there after the call, for comparison with a
    // queued row. The next call overwrites them.
    body_ = bytes(body);
    const bool read_only = api::is_read_only(method, path, body_);
    const std::string key = api::request_key(method, path, body_);
    return outbox::answer_offline(*state_, outbox::OfflineCall{account, method, path, std::move(headers), body_, key,
                                                               read_only, std::move(failure)});
  }
  // For changes that the store's own functions do not offer, such as triggers. A failing statement
  // is reported, but the test goes on, because the ASSERT_ leaves only the lambda.
  void run(std::string_view sql) {
    offline::locked_connection(*state_->store).with([&](offline::Connection& c) {
      ASSERT_TRUE(offline::execute(c, sql));
    });
  }
  std::int64_t count(std::string_view sql) {
    return offline::locked_connection(*state_->store).with([&](offline::Connection& c) {
      auto query = offline::Statement::prepare(c, sql);
      // 100 is SQLite's code for "a row is ready". A statement that fails gives -1, which no count
      // can be, so it never passes for an empty table.
      return query && query->step() == 100 ? query->column_int64(0) : -1;
    });
  }

  fs::path dir_;
  std::shared_ptr<api::State> state_;
  std::vector<std::uint8_t> body_;
};

TEST_F(OfflineAnswerTest, ReadOnlyAnswersByTable) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    std::uint16_t status;
    const char* reply;
  };
  // Nothing is cached here, so a 200 can only come from a reply that is built on the spot.
  // Submission lists are always empty and return the requested ids as notFound, even when these
  // are the number 7. Mailbox/get alone is a 503, yet the same call gets an entry once a text
  // search stands beside it. A query that filters by mailbox and has no text does not count as a
  // search.
  const Case cases[] = {
      {"submission list", "POST", "/api/jmap",
       R"({"calls":[["EmailSubmission/get",{"ids":["x"]},"a"],["EmailSubmission/get",{},"b"]]})", 200,
       R"({"methodResponses":[["EmailSubmission/get",{"accountId":"offline","list":[],"notFound":["x"]},"a"],["EmailSubmission/get",{"accountId":"offline","list":[],"notFound":[]},"b"]]})"},
      {"submission list keeps odd ids and a missing call id", "POST", "/api/jmap",
       R"({"calls":[["EmailSubmission/get",{"ids":7}]]})", 200,
       R"({"methodResponses":[["EmailSubmission/get",{"accountId":"offline","list":[],"notFound":7},null]]})"},
      {"mailbox list not cached", "POST", "/api/jmap", R"({"calls":[["Mailbox/get",{},"0"]]})", 503,
       R"({"error":"offline"})"},
      {"search goes to the message list", "POST", "/api/jmap",
       R"({"calls":[["Mailbox/get",{},"0"],["Email/query",{"filter":{"text":"X"}},"1"]]})", 200,
       R"({"methodResponses":[["Mailbox/get",{"accountId":"offline"},"0"],["Email/query",{"accountId":"offline","canCalculateChanges":false,"ids":[],"position":0,"queryState":"offline","total":0},"1"]]})"},
      {"query without text", "POST", "/api/jmap", R"({"calls":[["Email/query",{"filter":{"inMailbox":"m1"}},"0"]]})",
       503, R"({"error":"offline"})"},
      {"read-only call elsewhere", "GET", "/api/files", "", 503, R"({"error":"offline"})"},
      {"read-only workspace call", "POST", "/api/workspace", R"({"op":"prefs.get"})", 503, R"({"error":"offline"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::LocalReply reply = answer(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    // The headers are the same for a 200 and a 503, so they are checked outside the table.
    EXPECT_EQ(reply.headers, json_headers);
    EXPECT_EQ(text_of(reply.body), c.reply);
  }
}

TEST_F(OfflineAnswerTest, CachedAnswerComesBackMarkedAndOnlyForItsAccount) {
  // Same method, path and empty body as in the requests below, so answer() arrives at the same
  // key.
  const std::string key = api::request_key("GET", "/api/app/bootstrap", {});
  // The status 201 and the extra header are unusual on purpose: they show that both come from the
  // stored answer and are not replaced by defaults.
  offline::cache_put(
      *state_->store, "k", key,
      offline::CachedAnswer{201, {{"content-type", "application/json"}, {"x-a", "b"}}, bytes("{\"u\":1}")});
  const api::LocalReply cached = answer("GET", "/api/app/bootstrap", "");
  EXPECT_EQ(cached.status, 201);
  // The marker is added behind the stored headers, which keep their order.
  EXPECT_EQ(cached.headers,
            (api::HeaderList{{"content-type", "application/json"}, {"x-a", "b"}, {"x-quelmar-offline", "1"}}));
  EXPECT_EQ(text_of(cached.body), "{\"u\":1}");

  // The same request with an empty account misses, because the owner is part of the lookup and not
  // just the request key.
  const api::LocalReply none = answer("GET", "/api/app/bootstrap", "", "");
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(text_of(none.body), R"({"error":"offline"})");
}

TEST_F(OfflineAnswerTest, BatchesAreQueuedWithQueuedIds) {
  // Row ids count on from the highest ever used: make the next one 12.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(offline::queue_outbox_request(*state_->store, "k", bytes("{}")).ok());
  run("delete from outbox");
  const api::LocalReply reply = answer(
      "POST", "/api/jmap",
      R"({"calls":[["Email/set",{"create":{"k1":{"subject":"Hallo"}},"update":{"m9":{"keywords/$seen":true}}},"0"],["EmailSubmission/set",{"create":{"s1":{"emailId":"#k1"}},"destroy":["d1"]},"1"],["Core/echo"]]})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, json_headers);
  // New ids are made of "offline-", the outbox row id and the creation key, so k1 in row 12
  // becomes offline-12-k1. Updates are confirmed with null and destroyed ids are repeated.
  // Core/echo, which has neither arguments nor a call id, gets empty results and null.
  EXPECT_EQ(
      text_of(reply.body),
      R"({"methodResponses":[["Email/set",{"accountId":"offline","created":{"k1":{"blobId":"offline-12-k1","id":"offline-12-k1","size":0,"threadId":"offline-12-k1"}},"destroyed":[],"updated":{"m9":null}},"0"],)"
      R"(["EmailSubmission/set",{"accountId":"offline","created":{"s1":{"blobId":"offline-12-s1","id":"offline-12-s1","size":0,"threadId":"offline-12-s1"}},"destroyed":["d1"],"updated":{}},"1"],)"
      R"(["Core/echo",{"accountId":"offline","created":{},"destroyed":[],"updated":{}},null]]})");
  auto rows = offline::outbox_pending_rows(*state_->store, "k");
  // Fatal, because the next lines index into the rows.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 12);
  // The body is queued exactly as it came. The reference "#k1" in it is not replaced by the id
  // made up for the reply.
  EXPECT_EQ(text_of(rows[0].body), text_of(body_));

  // A body that is not JSON is queued all the same, as the second pending row shows; there are
  // simply no calls to answer.
  const api::LocalReply not_json = answer("POST", "/api/jmap", "kein json");
  EXPECT_EQ(not_json.status, 200);
  EXPECT_EQ(text_of(not_json.body), R"({"methodResponses":[]})");
  EXPECT_EQ(offline::outbox_pending_rows(*state_->store, "k").size(), 2u);
}

TEST_F(OfflineAnswerTest, ImportsAloneAreRefusedAndGiveBackTheirBlobs) {
  // Both blobs exist before any request. One will be named by a queued batch, the other only by a
  // refused one.
  const std::string kept = offline::put_blob(*state_->store, "message/rfc822", bytes("a")).value();
  const std::string freed = offline::put_blob(*state_->store, "message/rfc822", bytes("b")).value();
  // The import is accepted here because a submission comes with it. From now on a waiting outbox
  // row needs the first blob.
  const api::LocalReply queued =
      answer("POST", "/api/jmap",
             R"({"calls":[["Email/import",{"emails":{"e":{"blobId":")" + kept +
                 R"("}}},"0"],["EmailSubmission/set",{"create":{"s":{"emailId":"#e"}}},"1"]]})");
  EXPECT_EQ(queued.status, 200);

  // An import without a submission is refused, and its blobs are given up unless something still
  // needs them. The first is named by the queued row and stays; the second has no other user and
  // goes. Freeing both would leave the queued mail without its content.
  const api::LocalReply refused = answer("POST", "/api/jmap",
                                         R"({"calls":[["Email/import",{"emails":{"e":{"blobId":")" + kept +
                                             R"("},"f":{"blobId":")" + freed + R"("}}},"0"]]})");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(text_of(refused.body), R"({"error":"offline"})");
  EXPECT_TRUE(offline::get_blob(*state_->store, kept));
  EXPECT_FALSE(offline::get_blob(*state_->store, freed));
  // Still the one row from the first batch, so the refusal queued nothing.
  EXPECT_EQ(count("select count(*) from outbox"), 1);
}

TEST_F(OfflineAnswerTest, UploadsBecomeLocalBlobs) {
  // Without a content type the blob is recorded as application/octet-stream. The size counts the
  // bytes of the body, here 10.
  const api::LocalReply plain = answer("POST", "/api/upload", "0123456789");
  EXPECT_EQ(plain.status, 200);
  const std::string first = R"({"blobId":"offline-blob-1","size":10,"type":"application/octet-stream"})";
  EXPECT_EQ(text_of(plain.body), first);

  // The header name is written with capitals here and is still found.
  const api::LocalReply typed = answer("POST", "/api/upload", "%PDF", "k", {{"Content-Type", "application/pdf"}});
  EXPECT_EQ(text_of(typed.body), R"({"blobId":"offline-blob-2","size":4,"type":"application/pdf"})");
  auto blob = offline::get_blob(*state_->store, "offline-blob-2");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->kind, "application/pdf");
  EXPECT_EQ(text_of(blob->content), "%PDF");
}

TEST_F(OfflineAnswerTest, WhatCannotBeKeptIsRefusedWithItsReason) {
  // A queued row leaves its id as the connection's last inserted one.
  ASSERT_TRUE(offline::queue_outbox_request(*state_->store, "k", bytes("{}")).ok());
  // Makes each insert into blobs fail while the rest of the database works. The id left over from
  // the outbox row must not be mistaken for that of a new blob, so the insert's own result has to
  // decide.
  run("create trigger refuse_blob before insert on blobs begin select raise(fail, 'voll'); end");
  const api::LocalReply upload = answer("POST", "/api/upload", "x");
  EXPECT_EQ(upload.status, 503);
  EXPECT_EQ(text_of(upload.body), R"({"detail":"Anhang konnte nicht gespeichert werden","error":"offline"})");

  // The same for the outbox. Without a stored row there is no id to build the reply from, and a
  // 200 would claim that a lost change was kept.
  run("create trigger refuse_row before insert on outbox begin select raise(fail, 'voll'); end");
  const api::LocalReply batch = answer("POST", "/api/jmap", R"({"calls":[["Email/set",{"create":{"k":{}}},"0"]]})");
  EXPECT_EQ(batch.status, 503);
  EXPECT_EQ(text_of(batch.body), R"({"detail":"Postausgang konnte nicht gespeichert werden","error":"offline"})");
}

TEST_F(OfflineAnswerTest, ABatchThatMayHaveReachedTheServerIsNotQueued) {
  // Contains a submission, so doing it twice would send the mail twice. The batch below only moves
  // a mail, and the two differ in the text of their refusal.
  const std::string sending = R"({"calls":[["EmailSubmission/set",{"create":{"s":{"emailId":"m1"}}},"0"]]})";
  const std::string moving = R"({"calls":[["Email/set",{"update":{"m1":{"mailboxIds/x":true}}},"0"]]})";
  const std::string mail_text =
      R"({"detail":"Die Verbindung brach ab – die Mail ist vielleicht schon angekommen. Bitte im Ordner Gesendet prüfen.","error":"offline"})";
  struct Case {
    std::string failure;
    std::string body;
    std::uint16_t status;
    std::string reply;  // "" = queued
  };
  // A lost answer, 502 and 504 leave open whether the server acted, so nothing is queued. With 503
  // or a failed connection the batch is taken as not carried out and may wait. A refused
  // submission gets the advice to look in the sent folder, a refused move just the failure text.
  const std::vector<Case> cases = {
      {gate::answer_lost, sending, 503, mail_text},
      {"status 502", sending, 503, mail_text},
      {"status 504", sending, 503, mail_text},
      {gate::answer_lost, moving, 503, R"({"detail":")" + std::string(gate::answer_lost) + R"(","error":"offline"})"},
      {"status 503", sending, 200, ""},
      {"Could not connect to server", sending, 200, ""},
  };
  // Running total over the table: it stays 0 for the four refusals, then goes to 1 and 2. Checking
  // it after each case catches a batch that is refused but queued anyway.
  std::int64_t queued = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure + " " + c.body);
    const api::LocalReply reply = answer("POST", "/api/jmap", c.body, "k", {}, c.failure);
    EXPECT_EQ(reply.status, c.status);
    // Queued batches are checked by status and row count alone, as their replies contain the row
    // id.
    if (!c.reply.empty()) {
      EXPECT_EQ(text_of(reply.body), c.reply);
    }
    queued += c.reply.empty() ? 1 : 0;
    EXPECT_EQ(count("select count(*) from outbox"), queued);
  }
}

TEST_F(OfflineAnswerTest, OtherCallsAreRefusedWithTheFailureCut) {
  std::string long_failure;
  // 130 letters of two bytes each make 260 bytes. The limit is 240 bytes, which leaves 120 whole
  // letters; a limit in characters would not cut this text at all.
  for (int i = 0; i < 130; ++i) long_failure += "\xC3\xBC";  // ü
  const api::LocalReply cut = answer("DELETE", "/api/files/1", "", "k", {}, long_failure);
  EXPECT_EQ(cut.status, 503);
  EXPECT_EQ(text_of(cut.body), R"({"detail":")" + long_failure.substr(0, 240) + R"(","error":"offline"})");
  // prefs.set writes, so it reaches the refusal that names the failure, unlike the read-only
  // prefs.get in the table above. Ten characters are far below the limit and stay whole.
  const api::LocalReply workspace = answer("POST", "/api/workspace", R"({"op":"prefs.set"})", "k", {}, "status 502");
  EXPECT_EQ(text_of(workspace.body), R"({"detail":"status 502","error":"offline"})");
}

}  // namespace
