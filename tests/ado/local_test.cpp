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
