#include <gtest/gtest.h>

#include "backends.h"
#include "platform/ado/drivers.h"
#include "platform/ado/engine_error.h"
#include "quillmere/quillmere.h"
#include "support/recording.h"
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

}  // namespace
}  // namespace vandrel::testing
