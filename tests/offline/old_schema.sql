-- A database as an earlier version left it: no per-account peer tables, no
-- certs.confirmed, ext_accounts.owner, known_accounts.out or outbox.account,
-- cache keys without an account prefix, and peers' certificates and public
-- keys in the shared tables.
create table cache(key text primary key, value blob not null, size integer not null, at integer not null);
create table outbox(id integer primary key autoincrement, path text not null, body blob not null, summary blob not null, created integer not null, error text);
create table blobs(id integer primary key autoincrement, kind text not null, data blob not null);
create table settings(key text primary key, value text not null);
create table idmap(queued text primary key, real text not null);
create table ext_accounts(id text primary key, sealed blob not null);
create table certs(fingerprint text primary key, email text, own integer not null, sealed blob not null);
create table pgp_keys(fingerprint text primary key, email text, secret integer not null, sealed blob not null);
create table known_accounts(account text primary key, server text not null, user text not null, seen integer not null);

insert into cache values ('unprefixed', x'01', 1, 100), ('0123456789abcdef|req', x'02', 1, 200);
insert into outbox(path, body, summary, created) values ('/api/jmap', x'aa', x'bb', 300);
insert into ext_accounts values ('ext:1', x'cc');
insert into certs values ('own-cert', 'me@example.org', 1, x'dd'), ('peer-cert', 'you@example.org', 0, x'ee');
insert into pgp_keys values ('own-key', 'me@example.org', 1, x'dd'), ('peer-key', 'you@example.org', 0, x'ee');
insert into known_accounts values ('0123456789abcdef', 'https://mail.example.org', 'me', 400);
insert into settings values ('active_account', '0123456789abcdef'), ('server', 'https://mail.example.org/');
