// What the drivers do without a database server: SQLite files, and the connection strings,
// scripts and failures of the server drivers.
#include <gmock/gmock.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/ado/drivers.h"
#include "platform/ado/engine_error.h"
#include "platform/ado/pg_text.h"
#include "platform/ado/rehearsal.h"
#include "support/recording.h"
#include "support/silent_server.h"
#include "support/temp_folder.h"

namespace vandrel::testing {
namespace {

using ::testing::HasSubstr;

// A failure about the file itself names it; a missing file is never created.
TEST(SqliteFile, FailuresAboutTheFileNameIt) {
  TempFolder folder;
  const std::string missing = folder.str() + "/missing.db";
  EXPECT_EQ(ErrorOf([&] { ado::OpenSqlite(missing); }), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));
  const std::string notes = folder.Write("notes.db", std::string(4096, 'x')).string();
  EXPECT_EQ(ErrorOf([&] { ado::OpenSqlite(notes); }), "file is not a database (" + notes + ")");

  // A script's own COMMIT takes the write lock again at once: another writer gets an error
  // after the wait, and goes on once the lock is let go.
  const std::string path = folder.Write("test.db", "").string();
  auto db = ado::OpenSqlite(path), other = ado::OpenSqlite(path);
  db->BeginTrans();
  db->Execute("CREATE TABLE t (a integer); COMMIT");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { other->BeginTrans(); }), "database is locked (" + path + ")");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ado::kSqliteBusyMs - 200));
  db.reset();
  EXPECT_EQ(other->BeginTrans(), 1);
  other.reset();

  // Read-only. Root may write any file, so then the attempt runs as an unprivileged user.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.str().c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(3);
        std::fputs(ErrorOf([&] { ado::OpenSqlite(path)->Execute("INSERT INTO t VALUES (2)"); }).c_str(), stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::EndsWith("attempt to write a readonly database (" + path + ")"));
}

TEST(PgText, CopyWithTheClientIsFoundWherePostgresqlWouldRunIt) {
  for (const char* copies :
       {"COPY t TO STDOUT;", "copy t from stdin", "COPY (SELECT a FROM t) TO STDOUT",
        "SELECT 1; COPY t (a, b) FROM STDIN WITH (FORMAT csv); SELECT 2",
        "COPY t /* where to? */ TO -- here\nstdout", "SELECT 'x'';'; COPY t TO STDOUT",
        "SELECT $$;$$; COPY t TO STDOUT", "SELECT E'\\''; COPY t TO STDOUT; --'",
        "SELECT '\\''; COPY t TO STDOUT; --'"})  // standard_conforming_strings off
    EXPECT_TRUE(ado::CopiesWithTheClient(copies)) << copies;
  for (const char* runsOnTheServer :
       {"COPY t TO '/tmp/t.txt'", "COPY t FROM PROGRAM 'cat stdin'", "COPY (SELECT * FROM stdin) TO '/tmp/x'",
        "SELECT 'COPY t TO STDOUT'", "INSERT INTO log VALUES ('; COPY t TO STDOUT')", "SELECT copy FROM stdin",
        "SELECT $f$ ; COPY t TO STDOUT; $f$", "-- COPY t TO STDOUT\nSELECT 1", "SELECT \"; COPY t TO STDOUT\"",
        "/* COPY t TO STDOUT; /* nested */ ; COPY t TO STDOUT */ SELECT 1"})
    EXPECT_FALSE(ado::CopiesWithTheClient(runsOnTheServer)) << runsOnTheServer;
}

// Only one plain statement may go out pipelined; whatever ends or marks the transaction,
// changes the session, copies with the client or cannot be read for sure runs alone.
TEST(PgText, PipelinedOnlyWhenOnePlainStatementIsSure) {
  for (const char* plain :
       {"INSERT INTO t VALUES (1);\r\n", "-- set\n/* commit; */ UPDATE t SET a = 2", "SELECT 'BEGIN; COMMIT'",
        "DO $$BEGIN PERFORM 1; COMMIT; END$$", "WITH x AS (SELECT 1) SELECT * FROM x;;", "CREATE TABLE settings (a int)",
        "select $$SET x$$", "ALTER TABLE t ADD COLUMN startup int"})
    EXPECT_TRUE(ado::Pipelinable(plain)) << plain;
  for (const char* alone :
       {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", "BEGIN", "start transaction", "COMMIT;", "end",
        "ROLLBACK TO SAVEPOINT s", "abort", "SAVEPOINT s", "RELEASE s", "PREPARE TRANSACTION 'x'",
        "PREPARE p AS SELECT 1", "SET search_path = x", "-- x\nreset all", "DISCARD ALL", "COPY t FROM '/tmp/x'",
        "CALL p()", "SELECT set_config('a.b', 'c', false)", "UPDATE t SET client_encoding = 1", "SELECT $1",
        "-- only a comment\n", "", "(SELECT 1)", "SELECT 'a\\'; SELECT 1; -- '",
        "CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END"})
    EXPECT_FALSE(ado::Pipelinable(alone)) << alone;
}

// Where a rehearsal must stop a batch before it commits: the offset of the statement that
// would end the transaction (-1: none), read as PostgreSQL reads the text.
TEST(PgText, TransactionEndsAreFoundBeforeTheyRun) {
  const struct {
    const char* text;
    long end;
  } rows[] = {
      {"INSERT INTO t VALUES (1);\r\nCOMMIT;", 27},
      {"insert into t values (1); end", 26},
      {"SELECT 1; commit /* c */ and chain;", 10},
      {"SELECT 1;\nPREPARE\nTRANSACTION 'x';", 10},
      {"ROLLBACK; INSERT INTO t VALUES (1);", 10},  // would run outside a transaction
      {"ABORT WORK; CREATE TABLE u(x int)", 12},
      {"ROLLBACK;", -1},                            // the driver begins again
      {"ROLLBACK; BEGIN; INSERT INTO t VALUES (1)", -1},
      {"ROLLBACK AND CHAIN; INSERT INTO t VALUES (1)", -1},
      {"SAVEPOINT a; ROLLBACK TO SAVEPOINT a; INSERT INTO t VALUES (1)", -1},
      {"SELECT 'COMMIT'; -- COMMIT\n/* END */ SELECT \"end\"", -1},
      {"DO $$ BEGIN PERFORM 1; END $$; SELECT $x$ COMMIT $x$", -1},
      {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION f(); SELECT end_date FROM t", -1},
      {"SELECT CASE WHEN true THEN 1 END", -1},
      // Boundaries not sure (a body of BEGIN ATOMIC): any COMMIT, END or PREPARE stops it.
      {"CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT 1; END", 55},
      {"SELECT '\\'; COMMIT; --'", 12},  // COMMIT with and without backslash escapes
  };
  for (const auto& row : rows) {
    const auto end = ado::PostgresTransactionEnd(row.text);
    EXPECT_EQ(row.end, end ? static_cast<long>(*end) : -1L) << row.text;
  }
}

// Through ODBC, the word COMMIT anywhere outside comments and strings stops the batch.
TEST(PgText, CommitWordOutsideCommentsAndStrings) {
  const struct {
    const char* text;
    bool dollarQuotes;
    long at;
  } rows[] = {
      {"INSERT INTO t VALUES (1)\r\nCOMMIT TRAN", false, 26},
      {"IF @@TRANCOUNT > 0 commit", false, 19},
      {"SELECT [commit] FROM t", false, 8},  // a false stop costs a warning
      {"SELECT 'commit' -- commit\n/* commit /* nested */ commit */", false, -1},
      {"SELECT committed FROM t", false, -1},
      {"SELECT $$ commit $$", true, -1},
      {"SELECT $$ commit $$", false, 10},
      {"SELECT 'it''s' + ' commit'", false, -1},
  };
  for (const auto& row : rows) {
    const auto at = ado::CommitWord(row.text, row.dollarQuotes);
    EXPECT_EQ(row.at, at ? static_cast<long>(*at) : -1L) << row.text;
  }
}

TEST(PgText, PreparedTransactionIdsAreThoseTheServerReads) {
  using Ids = std::vector<std::string>;
  const struct { const char* text; Ids ids; } rows[] = {
      {"INSERT INTO t VALUES (1); PREPARE TRANSACTION 'p1';", {"p1"}},
      {"prepare /* why */ transaction\n'a''b'; BEGIN; Prepare Transaction E'c\\'d\\n'", {"a'b", "c'd\n"}},
      {"PREPARE TRANSACTION 'a\\b'", {"a\\b"}},  // standard_conforming_strings on
      {"SELECT 'PREPARE TRANSACTION ''x'''; -- PREPARE TRANSACTION 'y'\nSELECT $$PREPARE TRANSACTION 'z'$$", {}},
      {"PREPARE q AS SELECT 'x'; EXECUTE q; COMMIT PREPARED 'p'; PREPARE TRANSACTION", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(ado::PreparedTransactionIds(row.text), row.ids) << row.text;
}

// Every way of failing to connect says why, never shows the password, and ends well before
// the default timeout when the string gives its own.
TEST(ServerConnect, FailuresSayWhyAndNeverShowThePassword) {
  const SilentServer silent;
  const std::string port = std::to_string(silent.port());
  const std::vector<std::tuple<bool, std::string, std::string>> rows = {
      {false, "host=127.0.0.1 port=1 user=u password=hunter2 dbname=x", "port 1 failed"},
      {false, "host=127.0.0.1 password=hunter2 hunter3 dbname=x", ""},  // malformed around it
      {false, "postgresql://u:hunter2@127.0.0.1:1/x", "port 1 failed"},
      {true, "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd={hunter2;x};", "127.0.0.1"},
      {true, "Driver={No Such Driver};Pwd=hunter2", ""},
      {false, "host=127.0.0.1 port=" + port + " dbname=x user=u password=hunter2 connect_timeout=1", "timeout expired"},
      {false, "postgresql://u:hunter2@127.0.0.1:" + port + "/x?connect_timeout=1", "timeout expired"},
      {true, "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port +
                 ";Database=x;Uid=u;Pwd=hunter2;pqopt={connect_timeout=1}", "timeout expired"},
      // A word in the password switches nothing off; the string's own login timeout holds.
      {true, "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port +
                 ";Database=x;Uid=u;Pwd=hunter2_connect_timeout;LoginTimeout=1", "timeout expired"},
  };
  for (const auto& [odbc, connection, says] : rows) {
    SCOPED_TRACE(connection);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(ErrorOf([&] { odbc ? ado::OpenOdbc(connection) : ado::OpenPostgres(connection); }),
                AllOf(::testing::Ne("no error"), HasSubstr(says), Not(HasSubstr("hunter"))));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(ado::kConnectTimeoutSeconds));
  }
}

// A string without a timeout of its own gets the default, as libpq itself resolves it.
TEST(ServerConnect, AStringWithoutTimeoutGetsTheDefault) {
  const auto options = ado::PostgresConnectOptions("host=127.0.0.1 port=1 dbname=x");
  std::vector<const char*> keywords, values;
  for (const auto& [keyword, value] : options)
    keywords.push_back(keyword.c_str()), values.push_back(value.c_str());
  keywords.push_back(nullptr), values.push_back(nullptr);
  PGconn* started = PQconnectStartParams(keywords.data(), values.data(), 1);
  std::string timeout = "none";
  PQconninfoOption* used = PQconninfo(started);
  for (auto* o = used; o != nullptr && o->keyword != nullptr; ++o)
    if (std::string(o->keyword) == "connect_timeout" && o->val != nullptr) timeout = o->val;
  PQconninfoFree(used);
  PQfinish(started);
  EXPECT_EQ(timeout, std::to_string(ado::kConnectTimeoutSeconds));
}

}  // namespace
}  // namespace vandrel::testing
