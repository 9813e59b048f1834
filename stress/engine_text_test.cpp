// The programs as a user starts them, with what once ended them or gave a password away: an
// engine message of a megabyte, a password of 60 KB or holding '@' and '/', and a Turkish
// locale, under which the ODBC driver manager read key names by its own letter case.
#include <gtest/gtest.h>

#include "stress/workload.h"

namespace vandrel::testing {
namespace {

constexpr const char* kPassword = "Zq7s3cr3t";

TEST(EngineTextTest, AMegabyteMessageIsReportedBlanked) {
  if (TestServer().empty()) GTEST_SKIP() << "VANDREL_TEST_PG is not set";
  PgDatabase pg;
  const Installation inst({}, "[CATALOGOS]\nTag=POSTGRESQL\nConnection=" + pg.conninfo() + " password=" + kPassword + "\n");
  inst.program.Write("CATALOGOS_01.sql",
                     "DO $$BEGIN RAISE EXCEPTION 'password=% %', repeat('x', 1048576), 'Zq7' || 's3cr3t'; "
                     "END$$;\r\nGO\r\n");
  Program vandrel(VANDREL_EXE, inst.program.path());
  const Outcome o = End(vandrel, vandrel.Start(inst.programFiles.str()));
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("ERROR:  password=*** ***"), std::string::npos) << o.err.substr(0, 1000);
  EXPECT_EQ(SecretShown(o.out + o.err, {kPassword, std::string(64, 'x')}), "");
}

// Each entity's connection fails, and its report shows no piece of the password.
TEST(EngineTextTest, CheckConnectShowsNoPieceOfLongOrOddPasswords) {
  const std::string long_(60000, 'x');
  const Installation inst({}, "[CATALOGOS]\nTag=SQLITE\nConnection=password=" + long_ +
                                  "\n[INTERNOS]\nTag=POSTGRESQL\nConnection=postgresql://vandrel:Secret@2024@127.0.0.1:1/db\n"
                                  "[NCM]\nTag=POSTGRESQL\nConnection=postgresql://vandrel:Secret/2024@127.0.0.1:1/db\n"
                                  "[SYSTABLAS]\nTag=SQLITE\nConnection=password='it\\'s secret'\n");
  for (const char* name : {"CATALOGOS_1.sql", "INTERNOS_1.sql", "NCM_1.sql", "SYSTABLAS_1.sql"})
    inst.program.Write(name, "SELECT 1;\r\nGO\r\n");
  TempFolder bin;
  Program check(VANDREL_CHECK_EXE, bin.path());
  const Outcome o = End(check, check.Start(inst.programFiles.str(), 0, {}, {"--connect", inst.program.str()}));
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exit, 2) << o.out << o.err;
  for (const char* entity : {"CATALOGOS: error", "INTERNOS: error", "NCM: error", "SYSTABLAS: error"})
    EXPECT_NE(o.out.find(entity), std::string::npos) << entity << "\n" << o.out.substr(0, 2000);
  EXPECT_EQ(SecretShown(o.out + o.err, {"xxxxxxxx", "Secret", "2024", "secret", "it\\'s", "it/'s"}), "");
}

// Written "Driver=" the driver was not found; written "DRIVER=" its "Uid" was dropped. The
// build without sanitizers: their own strcasecmp ignores the locale and would hide it.
TEST(EngineTextTest, OdbcKeysReadTheSameUnderATurkishLocale) {
  if (TestServer().empty()) GTEST_SKIP() << "VANDREL_TEST_PG is not set";
  PgDatabase pg;
  const std::string odbc = OdbcConnectionString(pg.name());
  for (const std::string& connstr : {odbc, "DRIVER" + odbc.substr(6)}) {
    SCOPED_TRACE(connstr);
    const Installation inst({}, "[NCM]\nTag=ODBC\nConnection=" + connstr + "\n");
    inst.program.Write("NCM_01.sql",
                       "DO $$BEGIN IF current_user <> 'vandrel' THEN RAISE EXCEPTION 'as %', current_user; "
                       "END IF; END$$;\r\nGO\r\n");
    Program vandrel(VANDREL_PLAIN_EXE, inst.program.path());
    const Outcome o = End(vandrel, vandrel.Start(inst.programFiles.str(), 0, {"LC_ALL=tr_TR.UTF-8"}));
    EXPECT_EQ(o.exit, 0) << o.err;
  }
}

}  // namespace
}  // namespace vandrel::testing
