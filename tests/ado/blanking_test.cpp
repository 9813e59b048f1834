// Passwords in the texts the program shows, and the ODBC connection string as the driver
// manager reads it.
#include <gmock/gmock.h>

#include <optional>

#include "platform/ado/connection_string.h"
#include "platform/ado/drivers.h"
#include "platform/ado/engine_error.h"

namespace vandrel::testing {
namespace {

// "" when equal; otherwise where they part, briefly (the texts may be megabytes long).
std::string Difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "at " + std::to_string(at) + ": got \"" + got.substr(from, 120) + "\", expected \"" +
         expected.substr(from, 120) + "\"";
}

// Each row: the Connection value, a text shown with it, and the text after blanking. No
// piece of the password stays; words that merely hold its letters do.
TEST(Blanking, NoPieceOfThePasswordAndNoWordForItsLetters) {
  const std::string mb(1 << 20, 'x'), pw60k(60000, 'x');
  const struct {
    const char* name;
    std::string connection, shown, blanked;
  } rows[] = {
      {"uri_password_with_at", "postgresql://vandrel:Secret@2024@host/db",
       "could not translate host name \"2024@host\" to address",
       "could not translate host name \"***@host\" to address"},
      {"uri_password_with_slash", "postgresql://vandrel:Secret/2024@host/db",
       "invalid integer value \"Secret\" for connection option \"port\"",
       "invalid integer value \"***\" for connection option \"port\""},
      {"uri_whole_in_a_path", "postgresql://vandrel:Secret/2024@host/db",
       "(SQLITE, /ini/postgresql://vandrel:Secret/2024@host/db)", "(SQLITE, /ini/postgresql://vandrel:***@host/db)"},
      {"escaped_quote_under_sqlite", "password='it\\'s secret'",
       "No existe la base de datos de la entidad X (SQLITE, /ini/password='it/'s secret')",
       "No existe la base de datos de la entidad X (SQLITE, /ini/password=*** ***)"},
      {"escaped_blank_under_sqlite", "password=two\\ words", "(SQLITE, /ini/password=two/ words)",
       "(SQLITE, /ini/password=*** ***)"},
      {"percent_encoded_key", "postgresql://u@h/db?pass%77ord=%53%33cr3t",
       "(SQLITE, /ini/postgresql://u@h/db?pass%77ord=%53%33cr3t): S3cr3t",
       "(SQLITE, /ini/postgresql://u@h/db?pass%77ord=***): ***"},
      {"one_letter_password", "host=h password=e", "No se pudo abrir la base: e", "No se pudo abrir la base: ***"},
      {"words_holding_its_letters", "password=Secret", "Secreto, secret y Secret_2: no se pudo",
       "Secreto, secret y ***_2: no se pudo"},
      {"multibyte_letters_belong_to_the_word", "password=contraseña", "contraseñas ñcontraseña contraseña.",
       "contraseñas ñcontraseña ***."},
      {"parenthesis_after_a_sqlite_path", "password=s3cr3t", "(SQLITE, /ini/password=s3cr3t)",
       "(SQLITE, /ini/password=***)"},
      {"odbc_braces", "Driver={A};PWD={a;b}}c}; Password = z ;Uid=u", "login a;b}c as u: z zz",
       "login *** as u: *** zz"},
      {"any_password_value_unknown", "", "a password='p w' b PWD = s3 ; Pwd={x}};y}; u://me:pw@h; p(w)d=(1)",
       "a password=*** b PWD = *** ; Pwd=***; u://me:***@h; p(w)d=(1)"},
      {"uri_password_up_to_the_last_at", "", "postgresql://u:Sec@r/et@host/db?x", "postgresql://u:***@host/db?x"},
      {"quoted_by_an_engine", "host=h password=hunter2", "failed near \"hunter2\"", "failed near \"***\""},
      {"megabyte_value", "", "ERROR:  password=" + mb + "\nCONTEXT:  PL/pgSQL", "ERROR:  password=***\nCONTEXT:  PL/pgSQL"},
      {"megabyte_url", "", "invalid input syntax: \"https://cdn.example.com:443/" + mb + "\"",
       "invalid input syntax: \"https://cdn.example.com:443/" + mb + "\""},
      {"long_password_in_a_megabyte", "password=" + pw60k, "(SQLITE, /ini/password=" + pw60k + ") " + mb,
       "(SQLITE, /ini/password=***) " + mb},
  };
  for (const auto& row : rows)
    EXPECT_EQ("", Difference(ado::BlankConnection(row.shown, row.connection), row.blanked)) << row.name;
}

// What the driver manager reads as the string's own timeout, and nothing else.
TEST(OdbcString, OnlyARealTimeoutKeyCounts) {
  const int fallback = ado::kConnectTimeoutSeconds;
  const struct {
    const char* connstr;
    std::optional<int> timeout;
  } rows[] = {
      {"Driver={X};Server=h;Pwd=my_connect_timeout_pw", fallback},
      {"Driver={X};Pwd={a;connect_timeout=1};Database={LoginTimeout=2}", fallback},
      {"Driver={X};pqopt={connect_timeout=1}", std::nullopt},
      {"Driver={X}; PQOPT = {sslmode=disable connect_timeout=5};Uid=u", std::nullopt},
      {"Driver={X};pqopt={sslmode=disable}", fallback},
      {"Driver={X};LoginTimeout=5", 5},
      {"Driver={X};Login Timeout = 7;", 7},
      {"Driver={X};connect_timeout=0", fallback},
      {"Driver={X};ConnectionTimeout=abc", fallback},
  };
  for (const auto& row : rows) EXPECT_EQ(ado::OdbcLoginTimeout(row.connstr), row.timeout) << row.connstr;

  std::string read;
  for (const auto& a : ado::OdbcAttributes("Driver={A};PWD={a;b}}c}; Password = z ;;Uid=u;x"))
    read += "[" + a.key + "=" + a.value + "]";
  EXPECT_EQ(read, "[Driver=A][PWD=a;b}c][Password=z][Uid=u]");
}

}  // namespace
}  // namespace vandrel::testing
