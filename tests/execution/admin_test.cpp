// What an administrator has of a run of the built program: the record it leaves, the
// summary at its end, a folder of scripts named on the command line, SQLite as its own
// client behaves, the progress line on a terminal and a long failing batch on the console.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

#include "shell/batch_view.h"
#include "support/databases.h"
#include "support/program.h"
#include "support/temp_folder.h"

extern char** environ;

namespace vandrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One installation with a state folder of its own, so that runs can go side by side.
struct Site {
  explicit Site(const std::vector<std::string>& entities = {"CATALOGOS", "INTERNOS"},
                const std::string& more = "")
      : inst(entities, more) {}
  pid_t Start(const std::vector<std::string>& args = {}) {
    return program.Start(inst.programFiles.str(), 0, {"XDG_STATE_HOME=" + state.str()}, args);
  }
  Outcome Run(const std::vector<std::string>& args = {}) { return program.Wait(Start(args)); }
  fs::path Log() const { return state.path() / "vandrelsql/vandrelsql.log"; }

  Installation inst;
  TempFolder state;
  Program program{VANDREL_EXE, inst.program.path()};
};

// The summary with its time, which no run can promise, masked.
std::string Summary(const std::string& out) {
  const auto at = out.find("Resumen:\n");
  if (at == std::string::npos) return "(no summary)";
  return std::regex_replace(out.substr(at), std::regex("tiempo: [0-9]+,[0-9] s"), "tiempo: T");
}

const std::string kPaises =
    "CREATE TABLE IF NOT EXISTS paises(id);\r\nGO\r\nINSERT INTO paises VALUES(1);\r\nGO\r\n";
const std::string kPaisesSha = "1675c9ce70a82e413a2bd5ce9b13d7a88f2fc5bba2a740c7e255091a966a4d16";

// Each ending leaves a record with what ran, each entity's outcome and why the run stopped,
// never a connection's password, readable by its owner only; the console ends with the same
// outcomes in short.
TEST(Record, EachEndingIsRecordedAndSummed) {
  const std::string pg = "[INTERNOS]\nTag=POSTGRESQL\nConnection=host=127.0.0.1 port=1 dbname=x "
                         "user=u password=hunter2 connect_timeout=5\n";
  const struct Row {
    const char* name;
    std::vector<std::string> entities;
    std::string more;
    std::vector<std::pair<std::string, std::string>> scripts;
    int exit;
    std::vector<std::string> recorded;
    std::string summary;
  } rows[] = {
      {"committed", {"CATALOGOS", "INTERNOS"}, "",
       {{"CATALOGOS_01.sql", kPaises}, {"INTERNOS_01.sql", "SELECT 1;\r\nGO\r\n"}}, 0,
       {"entidad CATALOGOS: confirmada; etiqueta SQLITE; conexión catalogos.db\n",
        "script CATALOGOS_01.sql: 79 bytes, sha256 " + kPaisesSha + ", 2 de 2 lotes, ",
        "salida: 0 (terminada)\n"},
       "Resumen:\n  CATALOGOS: confirmada\n  INTERNOS: confirmada\n"
       "  Scripts: 2 de 2 ejecutados; lotes: 3; tiempo: T\n"},
      {"rolled_back", {"CATALOGOS", "INTERNOS"}, "",
       {{"CATALOGOS_01.sql", kPaises},
        {"INTERNOS_01.sql", "SELECT 1;\r\nGO\r\nINSERT INTO nada VALUES(2);\r\nGO\r\nSELECT 2;\r\nGO\r\n"}},
       1,
       {"entidad INTERNOS: revertida; etiqueta SQLITE",
        "script INTERNOS_01.sql: 63 bytes, sha256 ", ", 1 de 3 lotes, fallido\n",
        "mensaje \"¡Atencion!\": no such table: nada Actualización Cancelada. Script: "
        "INTERNOS_01.sql - Linea: 1\n",
        "lote fallido: INTERNOS_01.sql, lote 1\nlugar: /",
        "/INTERNOS_01.sql:3\nerror: no such table: nada\n"
        "--- lote, 31 bytes\n\r\nINSERT INTO nada VALUES(2);\r\n--- fin del lote\n",
        "salida: 1 (se informó un fallo)\n"},
       "Resumen:\n  CATALOGOS: confirmada\n  INTERNOS: revertida\n"
       "  Scripts: 1 de 2 ejecutados; lotes: 3; tiempo: T\n"},
      {"access", {"CATALOGOS"}, "[NCM]\nTag=ACCESS\n[SYSTABLAS]\nTag=SQLITE\nConnection=x.db\n",
       {{"CATALOGOS_01.sql", kPaises}, {"NCM_01.sql", "SELECT 1;\r\nGO\r\n"},
        {"SYSTABLAS_01.sql", "SELECT 1;\r\nGO\r\n"}},
       3,
       {"entidad NCM: no alcanzada (etiqueta ACCESS: la actualización se detuvo aquí); etiqueta ACCESS\n",
        "entidad SYSTABLAS: no alcanzada (la actualización terminó antes)\n",
        "script NCM_01.sql: 15 bytes, sha256 ", ", no ejecutado\n",
        "salida: 3 (detenida por una entidad ACCESS)\n"},
       "Resumen:\n  CATALOGOS: confirmada\n"
       "  NCM: no alcanzada (etiqueta ACCESS: la actualización se detuvo aquí)\n"
       "  SYSTABLAS: no alcanzada (la actualización terminó antes)\n"
       "  Scripts: 1 de 3 ejecutados; lotes: 2; tiempo: T\n"},
      {"no_connection", {"CATALOGOS"}, pg,
       {{"CATALOGOS_01.sql", kPaises}, {"INTERNOS_01.sql", "SELECT 1;\r\nGO\r\n"}}, 2,
       {"entidad INTERNOS: no alcanzada (sin conexión: la actualización se canceló aquí); "
        "etiqueta POSTGRESQL; conexión host=127.0.0.1 port=1 dbname=x user=u password=*** "
        "connect_timeout=5\n",
        "mensaje \"VandrelSQL\":  Actualización Cancelada. \n",
        "salida: 2 (cancelada: sin conexión para una entidad)\n"},
       "Resumen:\n  CATALOGOS: confirmada\n"
       "  INTERNOS: no alcanzada (sin conexión: la actualización se canceló aquí)\n"
       "  Scripts: 1 de 2 ejecutados; lotes: 2; tiempo: T\n"},
      // A URI whose password holds a "/" unencoded: libpq reads a piece of it as the port.
      {"no_connection_uri", {"CATALOGOS"},
       "[INTERNOS]\nTag=POSTGRESQL\nConnection=postgresql://u:hunter2/zorzal9@127.0.0.1:1/x?connect_timeout=5\n",
       {{"CATALOGOS_01.sql", kPaises}, {"INTERNOS_01.sql", "SELECT 1;\r\nGO\r\n"}}, 2,
       {"entidad INTERNOS: no alcanzada (sin conexión: la actualización se canceló aquí); "
        "etiqueta POSTGRESQL; conexión postgresql://u:***@127.0.0.1:1/x?connect_timeout=5\n"},
       "Resumen:\n  CATALOGOS: confirmada\n"
       "  INTERNOS: no alcanzada (sin conexión: la actualización se canceló aquí)\n"
       "  Scripts: 1 de 2 ejecutados; lotes: 2; tiempo: T\n"},
      {"batch_past_1_mib", {"CATALOGOS"}, "",
       {{"CATALOGOS_01.sql", "INSERT INTO nada VALUES(1);\r\n--" + std::string(1u << 20, 'x') + "\r\nGO\r\n"}}, 1,
       {"--- lote, 1048609 bytes; aquí los primeros 1048576\nINSERT INTO nada VALUES(1);\r\n--xxx",
        "xxx\n--- fin del lote\n"},
       "Resumen:\n  CATALOGOS: revertida\n  Scripts: 0 de 1 ejecutados; lotes: 0; tiempo: T\n"},
  };
  std::vector<std::unique_ptr<Site>> sites;
  std::vector<pid_t> pids;
  for (const Row& row : rows) {
    sites.push_back(std::make_unique<Site>(row.entities, row.more));
    for (const auto& [name, text] : row.scripts) sites.back()->inst.program.Write(name, text);
    pids.push_back(sites.back()->Start());
  }
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const Row& row = rows[k];
    const Site& site = *sites[k];
    SCOPED_TRACE(row.name);
    const Outcome o = site.program.Wait(pids[k]);
    EXPECT_EQ(o.exit, row.exit) << o.err;
    const std::string record = Slurp(site.Log());
    EXPECT_THAT(record, StartsWith("==== VandrelSQL v.2.0.1: ejecución del "));
    EXPECT_THAT(record, HasSubstr("\ncarpeta: " + site.inst.program.str() + "\n"));
    EXPECT_THAT(record, HasSubstr("\nconfiguración: " + site.inst.Ini() + "\n"));
    EXPECT_THAT(record, HasSubstr("\nusuario: "));
    EXPECT_THAT(record, ::testing::ContainsRegex("\nfin: [^\n]+ \\([0-9]+,[0-9]{3} s\\)\n$"));
    for (const std::string& part : row.recorded) EXPECT_THAT(record, HasSubstr(part));
    EXPECT_EQ(SecretShown(record + o.out + o.err, {"hunter2", "zorzal9"}), "");
    struct stat info {};
    ASSERT_EQ(stat(site.Log().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Summary(o.out), row.summary + "  Registro: " + site.Log().string() + "\n");
  }
}

// The record rotates before it would pass 8 MiB, keeping four old files; a state folder that
// cannot be written costs one line on stderr and nothing of the update.
TEST(Record, RotatesAndNeverStopsTheUpdate) {
  Site full({"CATALOGOS"});
  full.inst.program.Write("CATALOGOS_01.sql", kPaises);
  fs::create_directories(full.Log().parent_path());
  for (int k = 0; k <= 4; ++k) {
    const fs::path file = k == 0 ? full.Log() : fs::path(full.Log().string() + "." + std::to_string(k));
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fprintf(f, "old-%d\n", k);
    std::fclose(f);
  }
  fs::resize_file(full.Log(), (8u << 20) - 100);
  Site small({"CATALOGOS"});
  small.inst.program.Write("CATALOGOS_01.sql", kPaises);
  small.state.Write("vandrelsql/vandrelsql.log", "earlier run\n");
  Site unwritable({"CATALOGOS"});
  unwritable.inst.program.Write("CATALOGOS_01.sql", kPaises);
  const fs::path notAFolder = unwritable.state.Write("file", "");
  const pid_t pids[] = {
      full.Start(), small.Start(),
      unwritable.program.Start(unwritable.inst.programFiles.str(), 0, {"XDG_STATE_HOME=" + notAFolder.string()})};

  EXPECT_EQ(full.program.Wait(pids[0]).exit, 0);
  EXPECT_EQ(Slurp(full.Log()).substr(0, 15), "==== VandrelSQL");
  EXPECT_EQ(fs::file_size(full.Log().string() + ".1"), (8u << 20) - 100);
  for (int k = 2; k <= 4; ++k)
    EXPECT_EQ(Slurp(full.Log().string() + "." + std::to_string(k)), "old-" + std::to_string(k - 1) + "\n");
  EXPECT_FALSE(fs::exists(full.Log().string() + ".5"));

  EXPECT_EQ(small.program.Wait(pids[1]).exit, 0);
  EXPECT_THAT(Slurp(small.Log()), StartsWith("earlier run\n==== VandrelSQL"));

  const Outcome o = unwritable.program.Wait(pids[2]);
  EXPECT_EQ(o.exit, 0);
  EXPECT_THAT(o.err, StartsWith("vandrelsql: no se pudo escribir el registro de la ejecución: " +
                                notAFolder.string() + "/vandrelsql: "));
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(unwritable.inst.Value("CATALOGOS", "SELECT count(*) FROM paises"), 1);
}

// `vandrelsql FOLDER` runs FOLDER's scripts as those beside the program; anything but a
// folder is refused before anything runs.
TEST(Arguments, FolderOfScripts) {
  Site site({"CATALOGOS"});
  site.inst.program.Write("CATALOGOS_01.sql", "CREATE TABLE beside(id);\r\nGO\r\n");
  TempFolder scripts;
  const fs::path file = scripts.Write("elsewhere/CATALOGOS_01.sql", kPaises);
  const std::string folder = file.parent_path().string();
  const std::string usage = "Uso: vandrelsql [CARPETA | --help | --version]\n";
  const struct {
    std::string arg;
    int exit;
    std::string err;
  } rows[] = {
      {file.string(), 64, "vandrelsql: " + file.string() + " no es una carpeta; no se ha ejecutado nada\n" + usage},
      {folder + "/missing", 64, "vandrelsql: " + folder + "/missing no es una carpeta; no se ha ejecutado nada\n" + usage},
      {folder + "/", 0, ""},
  };
  for (const auto& row : rows) {
    const Outcome o = site.Run({row.arg});
    EXPECT_EQ(o.exit, row.exit) << row.arg;
    EXPECT_EQ(o.err, row.err) << row.arg;
  }
  EXPECT_EQ(site.inst.Value("CATALOGOS", "SELECT count(*) FROM paises"), 1);
  EXPECT_EQ(site.inst.Value("CATALOGOS", "SELECT count(*) FROM sqlite_master WHERE name = 'beside'"), 0);
  EXPECT_THAT(Slurp(site.Log()), HasSubstr("\ncarpeta: " + folder + "\n"));
}

// Foreign keys as the engine's own client has them unless the Connection asks otherwise,
// and every URI parameter but foreign_keys refused by name before anything is opened.
TEST(Sqlite, ForeignKeysAndUriParameters) {
  const std::string script =
      "CREATE TABLE IF NOT EXISTS padre(id INTEGER PRIMARY KEY);\r\nGO\r\n"
      "CREATE TABLE IF NOT EXISTS hijo(p INTEGER REFERENCES padre(id));\r\nGO\r\n"
      "INSERT INTO hijo VALUES(7);\r\nGO\r\n";
  const struct {
    const char* name;
    std::string connection;  // "@" stands for the Corvessa folder
    int exit;
    std::string err;
  } rows[] = {
      {"path", "catalogos.db", 0, ""},
      {"uri_relative", "file:catalogos.db", 0, ""},
      {"uri_off", "file:@/catalogos.db?foreign_keys=off", 0, ""},
      {"uri_on", "file:catalogos.db?foreign_keys=on", 1, "FOREIGN KEY constraint failed"},
      {"uri_localhost_on", "file://localhost@/catalogos.db?foreign_keys=1", 1, "FOREIGN KEY constraint failed"},
      {"escaped_name", "file:odd%3Fname.db?foreign_keys=on", 1, "FOREIGN KEY constraint failed"},
      {"memory", "file:catalogos.db?mode=memory", 2, "El parámetro \"mode\" de la dirección SQLite"},
      {"create", "file:nueva.db?mode=rwc", 2, "El parámetro \"mode\" de la dirección SQLite"},
      {"nolock", "file:catalogos.db?nolock=1", 2, "El parámetro \"nolock\""},
      {"immutable", "file:catalogos.db?foreign_keys=on&immutable=1", 2, "El parámetro \"immutable\""},
      {"not_boolean", "file:catalogos.db?foreign_keys=maybe", 2, "El valor \"maybe\" de foreign_keys"},
      {"host", "file://otro/catalogos.db", 2, "nombra el equipo \"otro\""},
  };
  std::vector<std::unique_ptr<Site>> sites;
  std::vector<pid_t> pids;
  for (const auto& row : rows) {
    sites.push_back(std::make_unique<Site>(std::vector<std::string>{}));
    Site& site = *sites.back();
    const std::string corvessa = site.inst.programFiles.str() + "/Corvessa";
    site.inst.programFiles.Write("Corvessa/catalogos.db", "");
    site.inst.programFiles.Write("Corvessa/odd?name.db", "");
    std::string connection = row.connection;
    if (const auto at = connection.find('@'); at != std::string::npos) connection.replace(at, 1, corvessa);
    site.inst.Config("[CATALOGOS]\nTag=SQLITE\nConnection=" + connection + "\n");
    site.inst.program.Write("CATALOGOS_01.sql", script);
    pids.push_back(site.Start());
  }
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].name);
    const Site& site = *sites[k];
    const Outcome o = site.program.Wait(pids[k]);
    EXPECT_EQ(o.exit, rows[k].exit) << o.err;
    if (rows[k].err.empty()) EXPECT_EQ(o.err, "");
    else EXPECT_THAT(o.err, HasSubstr(rows[k].err));
    const std::string db = std::string(rows[k].name) == "escaped_name" ? "odd?name.db" : "catalogos.db";
    const int64_t tables = SqliteValue(site.inst.programFiles.str() + "/Corvessa/" + db,
                                       "SELECT count(*) FROM sqlite_master WHERE name = 'hijo'");
    EXPECT_EQ(tables, rows[k].exit == 0 ? 1 : 0);
    EXPECT_FALSE(fs::exists(site.inst.programFiles.path() / "Corvessa/nueva.db"));
  }
}

std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

// The engine client's own dump, whose child table comes before its parent, made to run
// again (no BEGIN/COMMIT of its own, a GO after each statement, IF NOT EXISTS, OR REPLACE),
// loads twice.
TEST(Sqlite, ClientDumpLoadsTwice) {
  Site site({"CATALOGOS"});
  const std::string source = site.state.str() + "/source.db";
  Shell("sqlite3 '" + source + "' \"CREATE TABLE Album(AlbumId INTEGER PRIMARY KEY, Title TEXT, "
        "ArtistId INTEGER NOT NULL REFERENCES Artist(ArtistId)); CREATE TABLE Artist(ArtistId "
        "INTEGER PRIMARY KEY, Name TEXT); INSERT INTO Artist VALUES(1,'AC/DC'),(2,'Accept'); "
        "INSERT INTO Album VALUES(1,'For Those About To Rock',1),(2,'Balls to the Wall',2),"
        "(3,'Restless and Wild',2);\"");
  const std::string dump = Shell("sqlite3 '" + source + "' .dump");
  ASSERT_LT(dump.find("CREATE TABLE Album"), dump.find("CREATE TABLE Artist")) << dump;
  std::string script;
  for (std::size_t at = 0; at < dump.size();) {
    const std::size_t end = dump.find('\n', at);
    std::string line = dump.substr(at, end - at);
    at = end == std::string::npos ? dump.size() : end + 1;
    if (line == "BEGIN TRANSACTION;" || line == "COMMIT;") continue;
    line = std::regex_replace(line, std::regex("^CREATE TABLE "), "CREATE TABLE IF NOT EXISTS ");
    line = std::regex_replace(line, std::regex("^INSERT INTO "), "INSERT OR REPLACE INTO ");
    script += line + "\n" + (line.ends_with(";") ? "GO\n" : "");
  }
  site.inst.program.Write("CATALOGOS_01.sql", script);
  for (int run = 1; run <= 2; ++run) {
    const Outcome o = site.Run();
    EXPECT_EQ(o.exit, 0) << "run " << run << ": " << o.err;
  }
  EXPECT_EQ(site.inst.Value("CATALOGOS", "SELECT count(*) FROM Artist"), 2);
  EXPECT_EQ(site.inst.Value("CATALOGOS", "SELECT sum(ArtistId) FROM Album"), 5);
}

// The program with its stderr on a pseudo-terminal: what the terminal received.
std::string RunOnTerminal(Site& site) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") env.push_back(entry);
  }
  env.push_back("ProgramFiles=" + site.inst.programFiles.str());
  env.push_back("XDG_STATE_HOME=" + site.state.str());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = site.inst.program.str() + "/vandrelsql";
  char* argv[] = {exe.data(), nullptr};
  const std::string out = site.state.str() + "/stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string shown;
  // The terminal hangs up (EIO) once the program, its last writer, has closed it.
  for (char buffer[4096];;) {
    const ssize_t n = rc == 0 ? read(master, buffer, sizeof buffer) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << rc << " " << status;
  return shown;
}

std::string Batches(int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += "SELECT " + std::to_string(k) + ";\r\nGO\r\n";
  return text;
}

// A progress line for a long script, only on a terminal, erased at the end.
TEST(ProgressLine, OnlyOnATerminal) {
  Site site({"CATALOGOS"});
  site.inst.program.Write("CATALOGOS_01.sql", Batches(50));
  const std::string shown = RunOnTerminal(site);
  EXPECT_THAT(shown, StartsWith("\rlote 1 de 50, 0 s")) << shown;
  EXPECT_THAT(shown, ::testing::MatchesRegex(".*\r {17,18}\r")) << shown;  // erased
  EXPECT_EQ(site.Run().err, "");  // the same run with stderr on a file

  site.inst.program.Write("CATALOGOS_01.sql", Batches(5));
  EXPECT_EQ(RunOnTerminal(site), "");  // a short script has none
}

std::string Lines(int from, int to) {
  std::string text;
  for (int k = from; k <= to; ++k) text += "-- " + std::to_string(k) + "\r\n";
  return text;
}

// A long failing batch on the console: the report whole up to the batch, then the lines
// around the failing one, or the first ones when its place is not known; the record has the
// same place.
TEST(BatchView, LongBatchesShortened) {
  const std::string whole = Lines(1, 100);
  const struct {
    const char* name;
    std::string batch;
    std::optional<int64_t> line;
    std::string view;
  } rows[] = {
      {"sixty_lines_whole", Lines(1, 60), 30, "(whole)"},
      {"no_place_first_lines", whole, std::nullopt,
       Lines(1, 20) + "[... 80 líneas ...]\n(Se omitieron 80 de 100 líneas del lote; el lote completo está en el registro R)\n"},
      {"around_line_50", whole, 50,
       "[... 39 líneas ...]\n" + Lines(40, 60) + "[... 40 líneas ...]\n(Se omitieron 79 de 100 líneas del lote; el lote completo está en el registro R)\n"},
      {"first_line", whole, 1, Lines(1, 11) + "[... 89 líneas ...]\n(Se omitieron 89 de 100 líneas del lote; el lote completo está en el registro R)\n"},
      {"last_line_no_end", whole + "x", 101, "[... 90 líneas ...]\n" + Lines(91, 100) + "x\n(Se omitieron 90 de 101 líneas del lote; el lote completo está en el registro R)\n"},
      {"place_outside", whole, 500, Lines(1, 20) + "[... 80 líneas ...]\n(Se omitieron 80 de 100 líneas del lote; el lote completo está en el registro R)\n"},
      {"lf_and_cr_ends", std::string(61, '\n'), std::nullopt, std::string(20, '\n') + "[... 41 líneas ...]\n(Se omitieron 41 de 61 líneas del lote; el lote completo está en el registro R)\n"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(shell::BatchView(row.batch, row.line, "R").value_or("(whole)"), row.view) << row.name;

  // Through the built program, the batch after a GO line of the file, with the whole batch in
  // the record.
  Site site({"CATALOGOS"});
  const std::string batch = Lines(1, 49) + "SELECT 1;  INSERT INTO nada VALUES(1);\r\n" + Lines(51, 100);
  site.inst.program.Write("CATALOGOS_01.sql", "SELECT 0;\r\nGO\r\n" + batch + "GO\r\n");
  const Outcome o = site.Run();
  EXPECT_EQ(o.exit, 1);
  const std::string place = fs::canonical(site.inst.program.path()).string() + "/CATALOGOS_01.sql:52";
  EXPECT_EQ(o.err, "== ¡Atencion! ==\nno such table: nada Actualización Cancelada. Script: CATALOGOS_01.sql - Linea: 1"
                   "[... 40 líneas ...]\n" + Lines(40, 49) + "SELECT 1;  INSERT INTO nada VALUES(1);\r\n" + Lines(51, 60) +
                   "[... 40 líneas ...]\n(Se omitieron 80 de 101 líneas del lote; el lote completo está en el registro " +
                   site.Log().string() + ")\n\n" + place + ": error: no such table: nada\n");
  EXPECT_THAT(Slurp(site.Log()), HasSubstr("\nlugar: " + place + "\n"));
  EXPECT_THAT(Slurp(site.Log()), HasSubstr("--- lote, " + std::to_string(batch.size() + 2) + " bytes\n\r\n" + batch + "--- fin del lote\n"));
}

}  // namespace
}  // namespace vandrel::testing
