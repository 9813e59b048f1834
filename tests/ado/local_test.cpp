// What the drivers do without a database server: SQLite files, and the connection strings,
// scripts and failures of the server drivers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/ado/drivers.h"
#include "platform/ado/engine_error.h"
#include "platform/ado/pg_text.h"
#include "platform/error.h"
#include "support/recording.h"
#include "support/silent_server.h"
#include "support/temp_folder.h"

namespace vandrel::testing {
namespace {

std::string OpenError(const std::string& path) {
  return ErrorOf([&] { ado::OpenSqlite(path); });
}

TEST(SqliteOpen, MissingFileIsNeverCreatedAndOtherFilesAreRefused) {
  TempFolder folder;
  const auto missing = folder.path() / "missing.db";
  EXPECT_EQ(OpenError(missing.string()), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::string notes = folder.Write("notes.db", std::string(4096, 'x')).string();
  EXPECT_EQ(OpenError(notes), "file is not a database (" + notes + ")");
  EXPECT_EQ(OpenError(folder.Write("empty.db", "").string()), "no error");
}

TEST(SqliteLock, AWriterHoldingTheDatabaseGivesAnErrorAfterTheWait) {
  TempFolder folder;
  const std::string path = folder.Write("locked.db", "").string();
  auto db = ado::OpenSqlite(path);
  db->Execute("CREATE TABLE t (a integer)");

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { db->BeginTrans(); }), "database is locked (" + path + ")");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(ado::kSqliteBusyMs - 200));

  // Once the other writer lets go, the same connection goes on.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(db->BeginTrans(), 1);
  db->Execute("INSERT INTO t VALUES (1)");
  db->CommitTrans();

  // A script's own COMMIT: the write lock is taken again before anything else can write.
  db->BeginTrans();
  db->Execute("COMMIT");
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close(other);
  db->RollbackTrans();
}

// A read-only file names itself, as a locked one does. Root may write any file, so then the
// attempt runs in a child process as an unprivileged user.
TEST(SqliteReadOnly, TheFailureNamesTheFile) {
  TempFolder folder;
  const std::string path = folder.Write("ro.db", "").string();
  ado::OpenSqlite(path)->Execute("CREATE TABLE t (a integer)");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.str().c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(3);
        try {
          auto db = ado::OpenSqlite(path);
          db->BeginTrans();
          db->Execute("INSERT INTO t VALUES (1)");
          db->CommitTrans();
        } catch (const std::exception& e) {
          std::fputs(e.what(), stderr);
          std::exit(0);
        }
        std::exit(4);
      },
      ::testing::ExitedWithCode(0),
      ::testing::EndsWith("attempt to write a readonly database (" + path + ")"));
}

TEST(PgText, CopyWithTheClientIsFoundWherePostgresqlWouldRunIt) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"COPY t TO STDOUT;", true},
      {"copy t from stdin", true},
      {"SELECT 1; COPY t (a, b) FROM STDIN WITH (FORMAT csv); SELECT 2", true},
      {"COPY (SELECT a FROM t) TO STDOUT", true},
      {"COPY t /* where to? */ TO -- here\nstdout", true},
      {"SELECT 'x'';'; COPY t TO STDOUT", true},
      {"SELECT $$;$$; COPY t TO STDOUT", true},
      {"SELECT E'\\''; COPY t TO STDOUT; --'", true},
      {"SELECT '\\''; COPY t TO STDOUT; --'", true},  // standard_conforming_strings off
      {"COPY t TO '/tmp/t.txt'", false},
      {"COPY t FROM PROGRAM 'cat stdin'", false},
      {"COPY (SELECT * FROM stdin) TO '/tmp/x'", false},
      {"SELECT 'COPY t TO STDOUT'", false},
      {"INSERT INTO log VALUES ('; COPY t TO STDOUT')", false},
      {"SELECT $f$ ; COPY t TO STDOUT; $f$", false},
      {"/* COPY t TO STDOUT; /* nested */ ; COPY t TO STDOUT */ SELECT 1", false},
      {"-- COPY t TO STDOUT\nSELECT 1", false},
      {"SELECT \"; COPY t TO STDOUT\"", false},
      {"SELECT copy FROM stdin", false},
  };
  for (const auto& [text, copies] : rows) EXPECT_EQ(ado::CopiesWithTheClient(text), copies) << text;
}

// Every way of failing to connect says why, never shows the password, and ends well before
// the default timeout when the string gives its own.
TEST(ServerConnect, FailuresSayWhyAndNeverShowThePassword) {
  const SilentServer silent;
  const std::string port = std::to_string(silent.port());
  const struct {
    bool odbc;
    std::string connection;
    const char* says;
  } rows[] = {
      {false, "host=127.0.0.1 port=1 user=u password=hunter2 dbname=x", "port 1 failed"},
      {false, "host=127.0.0.1 password=hunter2 hunter3 dbname=x", ""},  // malformed around it
      {false, "postgresql://u:hunter2@127.0.0.1:1/x", "port 1 failed"},
      {true, "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd={hunter2;x};",
       "127.0.0.1"},
      {true, "Driver={No Such Driver};Pwd=hunter2", ""},
      {false, "host=127.0.0.1 port=" + port + " dbname=x user=u password=hunter2 connect_timeout=1",
       "timeout expired"},
      {false, "postgresql://u:hunter2@127.0.0.1:" + port + "/x?connect_timeout=1", "timeout expired"},
      {true, "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port +
                 ";Database=x;Uid=u;Pwd=hunter2;pqopt={connect_timeout=1}", "timeout expired"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.connection);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] {
      row.odbc ? ado::OpenOdbc(row.connection) : ado::OpenPostgres(row.connection);
    });
    EXPECT_NE(error, "no error");
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(ado::kConnectTimeoutSeconds));
  }
}

// A string without a timeout of its own gets the default, as libpq itself resolves it.
TEST(ServerConnect, AStringWithoutTimeoutGetsTheDefault) {
  std::vector<const char*> keywords, values;
  const auto options = ado::PostgresConnectOptions("host=127.0.0.1 port=1 dbname=x");
  for (const auto& [keyword, value] : options) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* started = PQconnectStartParams(keywords.data(), values.data(), 1);
  ASSERT_NE(started, nullptr);
  std::string timeout = "none";
  PQconninfoOption* used = PQconninfo(started);
  for (auto* o = used; o != nullptr && o->keyword != nullptr; ++o)
    if (std::string(o->keyword) == "connect_timeout" && o->val != nullptr) timeout = o->val;
  PQconninfoFree(used);
  PQfinish(started);
  EXPECT_EQ(timeout, std::to_string(ado::kConnectTimeoutSeconds));
}

TEST(ScrubSecrets, PasswordValuesInEveryForm) {
  EXPECT_EQ(ado::ScrubSecrets("a password='p w' b PWD = s3 ; Pwd={x}};y}; u://me:pw@h"),
            "a password=*** b PWD = *** ; Pwd=***; u://me:***@h");
  EXPECT_EQ(ado::ScrubSecrets("failed near \"hunter2\"", {"hunter2"}), "failed near \"***\"");
  EXPECT_EQ(ado::OdbcSecrets("Driver={A};PWD={a;b}}c}; Password = z ;Uid=u"),
            (std::vector<std::string>{"a;b}c", "z"}));
}

}  // namespace
}  // namespace vandrel::testing
