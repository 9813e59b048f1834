#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "backends.h"
#include "platform/ado/drivers.h"
#include "platform/ado/engine_error.h"
#include "platform/ado/pg_text.h"
#include "quillmere/quillmere.h"
#include "support/recording.h"
#include "support/silent_server.h"
#include "support/temp_folder.h"

namespace vandrel::testing {
namespace {

TEST(ServerConnection, LostConnectionFailsEveryOperation) {
  for (const std::string driver : {"postgres", "odbc"}) {
    SCOPED_TRACE(driver);
    auto backend = MakeBackend(driver);
    if (!backend) GTEST_SKIP() << "VANDREL_TEST_PG is not set";
    auto db = backend->Open();
    db->Execute("CREATE TABLE pid AS SELECT pg_backend_pid() AS p");
    db->BeginTrans();
    db->Execute("INSERT INTO pid VALUES (0)");
    backend->Scalar("SELECT pg_terminate_backend(p) FROM pid");

    EXPECT_NE(ErrorOf([&] { db->Execute("SELECT 1"); }), "no error");
    for (auto op : {+[](ado::Connection& c) { c.Execute("SELECT 1"); },
                    +[](ado::Connection& c) { c.BeginTrans(); },
                    +[](ado::Connection& c) { c.CommitTrans(); },
                    +[](ado::Connection& c) { c.RollbackTrans(); }}) {
      const std::string error = ErrorOf([&] { op(*db); });
      EXPECT_NE(error.find("lost"), std::string::npos) << error;
    }
    db.reset();  // releasing a dead connection is quiet
    EXPECT_EQ(backend->Scalar("SELECT count(*) FROM pid"), "1");
  }
}

TEST(ServerConnection, FailuresToConnectNeverShowThePassword) {
  // No server listens on port 1; the second string is malformed around the password.
  const std::vector<std::string> errors = {
      ErrorOf([] { ado::OpenPostgres("host=127.0.0.1 port=1 user=u password=hunter2 dbname=x"); }),
      ErrorOf([] { ado::OpenPostgres("host=127.0.0.1 password=hunter2 hunter3 dbname=x"); }),
      ErrorOf([] { ado::OpenPostgres("postgresql://u:hunter2@127.0.0.1:1/x"); }),
      ErrorOf([] {
        ado::OpenOdbc("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;"
                      "Pwd={hunter2;x};");
      }),
      ErrorOf([] { ado::OpenOdbc("Driver={No Such Driver};Pwd=hunter2"); }),
  };
  for (const std::string& error : errors) {
    EXPECT_NE(error, "no error");
    EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
  }
  EXPECT_NE(errors[0].find("port 1 failed"), std::string::npos) << errors[0];
  EXPECT_NE(errors[3].find("127.0.0.1"), std::string::npos) << errors[3];

  // A database that does not exist, on the running server, with a password given.
  if (TestServer().empty()) GTEST_SKIP() << "VANDREL_TEST_PG is not set";
  const std::string missing =
      ErrorOf([] { ado::OpenPostgres(TestServer() + " dbname=no_such_db password=hunter2"); });
  EXPECT_NE(missing.find("\"no_such_db\" does not exist"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("hunter2"), std::string::npos) << missing;
}

TEST(ServerConnection, ABatchThatChangesTheClientEncodingFailsAndKeepsNothing) {
  const std::string text = "Señal año café";
  struct Row {
    std::string batch;
    bool odbcSeesItAtCommit;  // nothing in the batch's text names the encoding
  };
  const std::vector<Row> rows = {
      {"SET client_encoding = 'LATIN1';", false},
      {"SET NAMES 'LATIN1'", false},
      {"SELECT set_config('client_encoding', 'LATIN1', false)", false},
      {"CALL to_latin1()", true},
  };
  for (const std::string driver : {"postgres", "odbc"}) {
    auto backend = MakeBackend(driver);
    if (!backend) GTEST_SKIP() << "VANDREL_TEST_PG is not set";
    backend->Open()->Execute(
        "CREATE TABLE e (s text); CREATE PROCEDURE to_latin1() LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM set_config('client_' || 'encoding', 'LATIN1', false); END $$");
    for (const Row& row : rows) {
      SCOPED_TRACE(driver + ": " + row.batch);
      auto db = backend->Open();
      db->BeginTrans();
      db->Execute("INSERT INTO e VALUES ('" + text + "')");
      std::string where = "batch";
      const std::string error = ErrorOf([&] {
        db->Execute(row.batch);
        where = "commit";
        db->Execute("INSERT INTO e VALUES ('" + text + "')");
        db->CommitTrans();
      });
      EXPECT_NE(error.find("client_encoding from UTF8 to LATIN1"), std::string::npos) << error;
      EXPECT_EQ(where, driver == "odbc" && row.odbcSeesItAtCommit ? "commit" : "batch");
      db->RollbackTrans();
      EXPECT_EQ(backend->Scalar("SELECT count(*) FROM e"), "0");

      // The rollback gave the session its encoding back: the same connection stores text
      // as it is again.
      db->BeginTrans();
      db->Execute("INSERT INTO e VALUES ('" + text + "')");
      db->CommitTrans();
      EXPECT_EQ(backend->Scalar("SELECT s FROM e"), text);
      db->Execute("DELETE FROM e");
    }
  }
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

TEST(ScrubSecrets, PasswordValuesInEveryForm) {
  EXPECT_EQ(ado::ScrubSecrets("a password='p w' b PWD = s3 ; Pwd={x}};y}; u://me:pw@h"),
            "a password=*** b PWD = *** ; Pwd=***; u://me:***@h");
  EXPECT_EQ(ado::ScrubSecrets("failed near \"hunter2\"", {"hunter2"}), "failed near \"***\"");
  EXPECT_EQ(ado::OdbcSecrets("Driver={A};PWD={a;b}}c}; Password = z ;Uid=u"),
            (std::vector<std::string>{"a;b}c", "z"}));
}

TEST(ServerConnection, QuillmerePostgresqlAndOdbcEntitiesConnect) {
  if (TestServer().empty()) GTEST_SKIP() << "VANDREL_TEST_PG is not set";
  using automation::Args;
  using automation::InvokeKind;
  TempFolder folder;
  folder.Write("quillmereconfig.ini", "[INTERNOS]\nTag=POSTGRESQL\nConnection=" + TestServer() +
                                          "\n[NCM]\nTag=ODBC\nConnection=" + OdbcConnectionString() + "\n");
  quillmere::Register();
  auto manager = automation::CreateObject("Quillmere.QuillMain");
  Args path{folder.str() + "\\quillmereconfig.ini"}, none;
  manager->Invoke("setParametersPath", InvokeKind::PropertyPut, path);
  manager->Invoke("LoadParameters", InvokeKind::Method, none);
  for (const char* entity : {"INTERNOS", "NCM"}) {
    SCOPED_TRACE(entity);
    Args args{entity};
    auto byEntity = manager->Invoke("getDataConnectionByEntity", InvokeKind::Method, args).AsObject();
    auto db = automation::QueryInterface<ado::Connection>(
        byEntity->Invoke("GetAssemblyConnection", InvokeKind::PropertyGet, none).AsObject(), "Connection");
    EXPECT_EQ(db->BeginTrans(), 1);
    db->Execute("CREATE TEMP TABLE t (a int); INSERT INTO t VALUES (1); SELECT * FROM t");
    db->CommitTrans();
  }
}

// What `body` writes on descriptor 2.
std::string StderrOf(const std::function<void()>& body) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(capture), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

TEST(ServerConnection, NoticesAndWarningsNeverReachStderr) {
  for (const std::string driver : {"postgres", "odbc"}) {
    SCOPED_TRACE(driver);
    auto backend = MakeBackend(driver);
    if (!backend) GTEST_SKIP() << "VANDREL_TEST_PG is not set";
    auto db = backend->Open();
    const std::string written = StderrOf([&] {
      db->Execute("DO $$BEGIN RAISE NOTICE 'valor: %', 'hunter2'; RAISE WARNING 'aviso'; END$$");
      db->Execute("ROLLBACK");  // a warning of the server's own: no transaction in progress
      db->BeginTrans();
      db->Execute("CREATE TEMP TABLE IF NOT EXISTS n (a int); CREATE TEMP TABLE IF NOT EXISTS n (a int)");
      db->RollbackTrans();
    });
    EXPECT_EQ(written, "");
  }
}

// A server that accepts the connection and never answers: the opening fails after the
// string's own timeout, with the usual connection error.
TEST(ServerConnection, AServerThatNeverAnswersFailsTheOpening) {
  SilentServer silent;
  const std::string port = std::to_string(silent.port());
  const struct {
    const char* driver;
    std::string connection;
  } rows[] = {
      {"postgres", "host=127.0.0.1 port=" + port + " dbname=x user=u password=hunter2 connect_timeout=1"},
      {"postgres", "postgresql://u:hunter2@127.0.0.1:" + port + "/x?connect_timeout=1"},
      {"odbc", "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port +
                   ";Database=x;Uid=u;Pwd=hunter2;pqopt={connect_timeout=1}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.connection);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] {
      if (std::string(row.driver) == "postgres")
        ado::OpenPostgres(row.connection);
      else
        ado::OpenOdbc(row.connection);
    });
    EXPECT_NE(error.find("timeout expired"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(ado::kConnectTimeoutSeconds));
  }
}

// libpq reads the string after the default, so the string's own timeout wins.
TEST(ServerConnection, AStringWithoutTimeoutGetsTheDefault) {
  const std::string silent = "host=127.0.0.1 port=1 dbname=x";
  const std::pair<std::string, std::string> rows[] = {
      {silent, std::to_string(ado::kConnectTimeoutSeconds)},
      {silent + " connect_timeout=2", "2"},
      {"postgresql://127.0.0.1:1/x?connect_timeout=5", "5"},
  };
  for (const auto& [conninfo, expected] : rows) {
    SCOPED_TRACE(conninfo);
    std::vector<const char*> keywords, values;
    const auto options = ado::PostgresConnectOptions(conninfo);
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
    EXPECT_EQ(timeout, expected);
  }
}

}  // namespace
}  // namespace vandrel::testing
