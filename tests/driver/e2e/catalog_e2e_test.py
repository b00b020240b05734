"""End to end: the catalog functions of the DoZod driver against what the
database's own catalog says, on SQLite and on PostgreSQL, through pyodbc,
the ODBC API (ctypes over unixODBC) and Perl's DBI with DBD::ODBC, with the
reference gateway over IIOP on 127.0.0.1.

The tables (catalog_scenarios.TABLES) have primary keys of one and two
columns, foreign keys with their rules, unique and plain indexes, a table
without keys and one whose names hold quotes, `;`, `--`, `%` and `_`. What
the driver reports is compared with the engine's own answer: SQLite's
pragmas read by Python's sqlite3 from the same file, PostgreSQL's
information_schema and pg_catalog read by psql.
"""
import ctypes
import json
import os
import re
import sqlite3
import subprocess
import unittest
import uuid

import catalog_scenarios as sc
import dozod_site
from dozod_site import PASSWORD, USER, Site

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("DOZOD_PYTHON", "/usr/bin/python3")
TABLES = ["owners", "parts", "orders", "loose", sc.HOSTILE, sc.FOREIGN]

RULES = {"CASCADE": 0, "RESTRICT": 1, "SET NULL": 2, "NO ACTION": 3,
         "SET DEFAULT": 4}

# The result columns ODBC gives each function, in order (pyodbc shows them
# in lower case).
COLUMNS = {
    "pk": ["table_cat", "table_schem", "table_name", "column_name", "key_seq",
           "pk_name"],
    "fk": ["pktable_cat", "pktable_schem", "pktable_name", "pkcolumn_name",
           "fktable_cat", "fktable_schem", "fktable_name", "fkcolumn_name",
           "key_seq", "update_rule", "delete_rule", "fk_name", "pk_name",
           "deferrability"],
    "statistics": ["table_cat", "table_schem", "table_name", "non_unique",
                   "index_qualifier", "index_name", "type",
                   "ordinal_position", "column_name", "asc_or_desc",
                   "cardinality", "pages", "filter_condition"],
    "rowid": ["scope", "column_name", "data_type", "type_name", "column_size",
              "buffer_length", "decimal_digits", "pseudo_column"],
    "procedures": ["procedure_cat", "procedure_schem", "procedure_name",
                   "num_input_params", "num_output_params", "num_result_sets",
                   "remarks", "procedure_type"],
    "procedure columns": [
        "procedure_cat", "procedure_schem", "procedure_name", "column_name",
        "column_type", "data_type", "type_name", "column_size",
        "buffer_length", "decimal_digits", "num_prec_radix", "nullable",
        "remarks", "column_def", "sql_data_type", "sql_datetime_sub",
        "char_octet_length", "ordinal_position", "is_nullable"],
    "type info": [
        "type_name", "data_type", "column_size", "literal_prefix",
        "literal_suffix", "create_params", "nullable", "case_sensitive",
        "searchable", "unsigned_attribute", "fixed_prec_scale",
        "auto_unique_value", "local_type_name", "minimum_scale",
        "maximum_scale", "sql_data_type", "sql_datetime_sub",
        "num_prec_radix", "interval_precision"],
    "privileges": ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR",
                   "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"],
}

# The type codes the gateway describes columns with: each must be listed.
DESCRIBED_TYPES = {-7, -5, -3, -1, 2, 4, 8, 12, 91, 93}
# The wide type of each narrow text type (SQL_CHAR: SQL_WCHAR).
WIDE_TEXT = {1: -8, 12: -9, -1: -10}


def names(result):
    return [c[0] for c in result["columns"]]


class CatalogCases:
    """The cases, for a subclass that makes the site and knows how to ask
    the engine itself (truth_*)."""

    @classmethod
    def setUpClass(cls):
        cls.site = cls.make_site()
        try:
            cls.seen = {}
            for name in ("setup", "catalog", "hostile", "type_info", "api"):
                # pyodbc gives the catalog functions' names in the narrow
                # set, which the driver manager reads in the locale's: a
                # name beyond ASCII needs a locale whose set holds it.
                done = cls.site.run([PYTHON, os.path.join(
                    HERE, "catalog_scenarios.py"), name],
                    env={"LC_ALL": "C.UTF-8"} if name == "catalog" else None)
                if done.returncode != 0:
                    raise RuntimeError("scenario %s: %s" % (name,
                                                            done.stderr))
                cls.seen[name] = json.loads(
                    done.stdout.strip().splitlines()[-1])
        except Exception:
            cls.site.close()
            cls.drop_database()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        cls.drop_database()

    @classmethod
    def drop_database(cls):
        pass

    def result(self, key):
        found = self.seen["catalog"][key]
        self.assertNotIn("error", found, key)
        return found

    def test_each_function_gives_the_columns_odbc_names_in_order(self):
        for key, function in (("pk parts", "pk"), ("fk of parts", "fk"),
                              ("fk to parts", "fk"),
                              ("statistics parts", "statistics"),
                              ("rowid parts", "rowid"),
                              ("rowver parts", "rowid"),
                              ("procedures", "procedures"),
                              ("procedure columns", "procedure columns")):
            with self.subTest(key):
                self.assertEqual(names(self.result(key)), COLUMNS[function])
        self.assertEqual(names(self.seen["type_info"]), COLUMNS["type info"])
        self.assertEqual(self.seen["api"]["privileges"]["columns"],
                         COLUMNS["privileges"])

    def test_primary_keys_are_the_columns_the_engine_keys_each_table_by(self):
        for table in TABLES:
            with self.subTest(table):
                rows = self.result("pk " + table)["rows"]
                self.assertEqual([[r[2], r[3], r[4]] for r in rows],
                                 [[table] + k for k in self.truth_pk(table)])
                self.assertTrue(all(r[0:2] == self.place() for r in rows))

    def test_foreign_keys_of_each_table_are_the_references_the_engine_keeps(self):
        for table in TABLES:
            with self.subTest(table):
                rows = self.result("fk of " + table)["rows"]
                self.assertEqual([[r[2], r[3], r[6], r[7], r[8], r[9], r[10]]
                                  for r in rows],
                                 self.truth_fk(fk_table=table))

    def test_foreign_keys_to_each_table_are_the_references_the_engine_keeps(self):
        for table in TABLES:
            with self.subTest(table):
                rows = self.result("fk to " + table)["rows"]
                self.assertEqual([[r[2], r[3], r[6], r[7], r[8], r[9], r[10]]
                                  for r in rows],
                                 self.truth_fk(pk_table=table))

    def test_the_tables_hold_the_references_they_were_made_with(self):
        # The comparison above means something only if there is something
        # to compare.
        self.assertEqual(self.truth_fk(fk_table="parts"),
                         [["owners", "id", "parts", "owner", 1, 3, 0]])
        self.assertEqual(self.truth_fk(pk_table="parts"), [
            ["parts", "maker", "orders", "maker", 1, 2, 3],
            ["parts", "code", "orders", "code", 2, 2, 3]])

    def test_statistics_give_the_table_then_every_key_column_of_its_indexes(self):
        for table in TABLES:
            for unique in (False, True):
                with self.subTest(table=table, unique=unique):
                    rows = self.result(("unique statistics " if unique
                                        else "statistics ") + table)["rows"]
                    self.assertEqual(rows[0][2:4], [table, None])
                    self.assertEqual(rows[0][6], 0)  # SQL_TABLE_STAT
                    self.assertEqual([[r[3], r[5], r[7], r[8], r[9]]
                                      for r in rows[1:]],
                                     self.truth_indexes(table, unique))

    def test_the_indexes_are_there_to_compare(self):
        self.assertIn([1, "parts_by_weight", 1, "weight", "D"],
                      self.truth_indexes("parts", False))
        self.assertNotIn([1, "parts_by_weight", 1, "weight", "D"],
                         self.truth_indexes("parts", True))

    def test_best_row_id_is_the_primary_key_described_as_sqlcolumns_does(self):
        for table in TABLES:
            with self.subTest(table):
                rows = self.result("rowid " + table)["rows"]
                self.assertEqual([r[1] for r in rows],
                                 [k[0] for k in self.truth_pk(table)])
                for r in rows:
                    self.assertEqual(r[0], 2)  # SQL_SCOPE_SESSION
                    self.assertEqual(r[7], 1)  # SQL_PC_NOT_PSEUDO
        rows = self.result("rowid parts")["rows"]
        self.assertEqual([r[2] for r in rows], [self.integer_type, 12])
        self.assertEqual(rows[1][4], 20)

    def test_no_column_is_a_row_version(self):
        for table in TABLES:
            self.assertEqual(self.result("rowver " + table)["rows"], [])

    def test_hostile_names_find_nothing_and_change_no_query(self):
        seen = self.seen["hostile"]
        self.assertTrue(seen.pop("owners still there"))
        self.assertEqual(len(seen), 9)
        for name, results in seen.items():
            for function, found in results.items():
                with self.subTest(name=name, function=function):
                    self.assertNotIn("error", found)
                    if function == "procedures":
                        # A pattern: % and _ match as patterns do.
                        expected = [p for p in self.truth_procedures()
                                    if re.fullmatch(like_to_re(name), p[0])]
                        self.assertEqual([[r[2]] for r in found["rows"]],
                                         expected)
                    elif function == "procedure columns":
                        expected = [
                            r for r in self.result("procedure columns")["rows"]
                            if re.fullmatch(like_to_re(name), r[2])]
                        self.assertEqual(found["rows"], expected)
                    else:
                        self.assertEqual(found["rows"], [])

    def test_tables_and_columns_find_a_table_named_as_written_unquoted(self):
        # "create table parts" names it parts; an application that writes
        # the name in upper case (PARTS, as SQL's own folding would keep it)
        # finds the table and its columns on either engine.
        for key in ("tables PARTS", "tables PART_"):
            with self.subTest(key):
                self.assertEqual([r[2:4] for r in self.result(key)["rows"]],
                                 [["parts", "TABLE"]])
        self.assertEqual(self.result("columns PARTS")["rows"],
                         self.result("columns parts")["rows"])
        self.assertEqual([r[3] for r in self.result("columns parts")["rows"]],
                         ["maker", "code", "label", "weight", "owner"])
        self.assertEqual([r[2:4] for r in
                          self.result("columns PARTS.LABEL")["rows"]],
                         [["parts", "label"]])

    def test_a_name_beyond_ascii_is_found_with_its_key_and_index(self):
        rows = self.result("pk " + sc.FOREIGN)["rows"]
        self.assertEqual([[r[2], r[3], r[4]] for r in rows],
                         [[sc.FOREIGN, "\u00e4", 1], [sc.FOREIGN, "nr", 2]])
        rows = self.result("unique statistics " + sc.FOREIGN)["rows"]
        self.assertIn("\u00fcber", [r[5] for r in rows])

    def test_the_hostile_table_is_found_by_its_own_name(self):
        rows = self.result("pk " + sc.HOSTILE)["rows"]
        self.assertEqual([[r[2], r[3]] for r in rows],
                         [[sc.HOSTILE, sc.HOSTILE_COLUMN]])

    def test_type_list_names_every_type_and_each_holds_a_value(self):
        seen = self.seen["type_info"]
        codes = [t[1] for t in seen["types"]]
        self.assertEqual(codes, sorted(codes))
        # pyodbc connects through the wide entry points: on PostgreSQL the
        # text types are the wide ones.
        text = WIDE_TEXT if self.wide_text else {}
        self.assertTrue({text.get(c, c) for c in DESCRIBED_TYPES} <= set(codes),
                        codes)
        self.assertIn(text.get(1, 1), codes)    # SQL_CHAR
        self.assertIn(-4, codes)   # SQL_LONGVARBINARY
        self.assertEqual(len(codes), self.type_count)
        for name, code, value in seen["made"]:
            with self.subTest(name=name):
                self.assertIsInstance(value, str, value)
        values = {(n, c): v for n, c, v in seen["made"]}
        self.assertEqual(values[(self.names["bigint"], -5)],
                         "9007199254740993")
        self.assertEqual(values[(self.names["blob"], -4)], "bytes:00ff")
        self.assertEqual(values[(self.names["date"], 91)], "2024-02-29")

    def test_cursor_names_are_kept_per_statement_and_unique(self):
        seen = self.seen["api"]
        self.assertRegex(seen["default name"][0], r"^SQL_CUR\d+$")
        self.assertEqual(seen["default name"][1], len(seen["default name"][0]))
        self.assertEqual(seen["set name"], 0)
        self.assertEqual(seen["name after set"], "orders_cursor")
        self.assertEqual(seen["name cut"], [1, "01004", "orde", 13])
        self.assertEqual(seen["wide name cut"], [1, "01004", "orde", 13])
        self.assertEqual(seen["same name twice"], [-1, "3C000"])
        self.assertEqual(seen["reserved prefix"], [-1, "34000"])
        self.assertEqual(seen["empty name"], [-1, "34000"])

    def test_arguments_out_of_their_range_are_refused_with_their_sqlstate(self):
        self.assertEqual(self.seen["api"]["faults"], {
            "primary keys of no table": [-1, "HY009"],
            "foreign keys of no table at all": [-1, "HY009"],
            "statistics with unique 7": [-1, "HY100"],
            "statistics with accuracy 7": [-1, "HY101"],
            "special columns of identifier 9": [-1, "HY097"],
            "special columns of scope 9": [-1, "HY098"],
            "special columns with nullable 9": [-1, "HY099"]})

    def test_an_odbc2_application_sees_the_odbc2_column_names(self):
        seen = self.seen["api"]
        self.assertEqual(seen["odbc2 primary keys"]["columns"][:2],
                         ["TABLE_QUALIFIER", "TABLE_OWNER"])
        self.assertEqual([r[3] for r in seen["odbc2 primary keys"]["rows"]],
                         ["maker", "code"])
        self.assertEqual(seen["odbc2 statistics"][7:10],
                         ["SEQ_IN_INDEX", "COLUMN_NAME", "COLLATION"])

    def test_with_metadata_id_a_pattern_argument_is_a_name(self):
        seen = self.seen["api"]
        self.assertEqual(seen["privileges of the name %"], [])
        self.assertEqual(seen["privileges of parts by name"],
                         ["parts"] if self.has_privileges else [])

    def test_a_long_text_reports_a_size_to_lay_out_and_never_overruns(self):
        seen = self.seen["api"]["long text"]
        self.assertEqual(seen["type"], -1)  # SQL_LONGVARCHAR
        self.assertEqual(seen["size"], 255)
        self.assertEqual(seen["display"], 255)
        self.assertEqual([seen["fetch"], seen["state"]], [1, "01004"])
        self.assertEqual(seen["indicator"], 20000)
        self.assertEqual(seen["kept"], 255)
        self.assertTrue(seen["guard intact"])

    def info(self, *types):
        done = self.site.run([PYTHON, os.path.join(HERE, "catalog_scenarios.py"),
                              "info"] + [str(t) for t in types])
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def test_every_information_type_the_clients_ask_for_is_answered(self):
        # The driver manager's trace names each SQLGetInfo that pyodbc,
        # Perl's DBD::ODBC and isql make; each is then asked again.
        ini = os.path.join(self.site.odbc, "odbcinst.ini")
        trace = os.path.join(self.site.dir, "trace.log")
        with open(ini) as f:
            kept = f.read()
        try:
            with open(ini, "a") as f:
                f.write("\n[ODBC]\nTrace = Yes\nTraceFile = %s\n" % trace)
            for argv, stdin in (
                    ([PYTHON, os.path.join(HERE, "catalog_scenarios.py"),
                      "catalog"], ""),
                    (["perl", os.path.join(HERE, "catalog_dbi.pl"), USER,
                      PASSWORD], ""),
                    ([os.environ.get("DOZOD_ISQL", "isql"), "-v", "DoZod",
                      USER, PASSWORD], "select id from notes\n")):
                done = self.site.run(argv, stdin_text=stdin)
                self.assertEqual(done.returncode, 0, done.stderr)
        finally:
            with open(ini, "w") as f:
                f.write(kept)
        with open(trace, errors="replace") as f:
            asked = sorted({int(n) for n in re.findall(
                r"Info Type = \w+ \((\d+)\)", f.read())})
        self.assertGreaterEqual(len(asked), 8, asked)
        for t, (rc, _, _) in self.info(*asked).items():
            with self.subTest(info_type=t):
                self.assertEqual(rc, 0)

    def test_information_follows_the_engine(self):
        found = self.info(*[t for t, _ in self.information])
        for t, value in self.information:
            with self.subTest(info_type=t):
                self.assertEqual(found[str(t)][0], 0)
                self.assertEqual(found[str(t)][1], value)

    def test_isql_lays_a_long_text_out_at_the_size_it_is_given(self):
        done = self.site.run([os.environ.get("DOZOD_ISQL", "isql"), "-v",
                              "DoZod", USER, PASSWORD],
                             stdin_text="select note from notes\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        row = [line for line in done.stdout.splitlines()
               if line.startswith("| nnn")]
        self.assertEqual(len(row), 1, done.stdout[:2000])
        # The column is 255 wide (isql's own limit, 300, not reached), the
        # cut value ending with isql's "...".
        self.assertEqual(len(row[0]), len("| ") + 255 + len("|"))
        self.assertTrue(row[0].endswith("n...|"), row[0][-20:])

    def test_perl_dbi_primary_key_info_names_the_key_columns(self):
        done = self.site.run(["perl", os.path.join(HERE, "catalog_dbi.pl"),
                              USER, PASSWORD])
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.strip().splitlines()
        self.assertEqual(json.loads(lines[-1]), {
            "parts": [["parts", "maker", 1], ["parts", "code", 2]],
            "owners": [["owners", "id", 1]],
            "loose": [],
            "primary_key": ["maker", "code"],
        })


def like_to_re(pattern):
    out = ""
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\" and i + 1 < len(pattern):
            out += re.escape(pattern[i + 1])
            i += 2
            continue
        out += ".*" if c == "%" else "." if c == "_" else re.escape(c)
        i += 1
    return out


def u16(n):
    return n.to_bytes(2, "little").hex()


class SqliteCatalogTest(CatalogCases, unittest.TestCase):
    type_count = 17
    wide_text = False
    has_privileges = False
    # SQL_IDENTIFIER_CASE and SQL_QUOTED_IDENTIFIER_CASE: mixed;
    # SQL_MAX_CURSOR_NAME_LEN; SQL_SCHEMA_TERM: none.
    information = [(28, u16(4)), (93, u16(4)), (31, u16(128)), (39, "")]
    names = {"bigint": "BIGINT", "blob": "BLOB", "date": "DATE"}
    # SQLite keeps every integer in 64 bits: an INTEGER column is BIGINT.
    integer_type = -5

    @classmethod
    def make_site(cls):
        return Site()

    def engine(self):
        return sqlite3.connect(self.site.database)

    def place(self):
        return [None, None]

    def truth_pk(self, table):
        with self.engine() as db:
            return [[n, k] for n, k in db.execute(
                "select name, pk from pragma_table_info(?) where pk > 0 "
                "order by pk", (table,))]

    def truth_fk(self, fk_table=None, pk_table=None):
        found = []
        with self.engine() as db:
            tables = [r[0] for r in db.execute(
                "select name from sqlite_schema where type = 'table' "
                "order by name")]
            for t in tables:
                for (_, seq, target, source, to, on_update, on_delete,
                     _) in db.execute("pragma foreign_key_list(\"%s\")"
                                      % t.replace('"', '""')):
                    if to is None:
                        to = [n for n, k in self.truth_pk(target)
                              if k == seq + 1][0]
                    found.append([target, to, t, source, seq + 1,
                                  RULES[on_update], RULES[on_delete]])
        return [f for f in found
                if (fk_table is None or f[2] == fk_table)
                and (pk_table is None or f[0] == pk_table)]

    def truth_indexes(self, table, unique):
        found = []
        with self.engine() as db:
            for _, name, is_unique, _, _ in db.execute(
                    "pragma index_list(\"%s\")" % table.replace('"', '""')):
                if unique and not is_unique:
                    continue
                for seqno, _, column, desc, _, key in db.execute(
                        "pragma index_xinfo(\"%s\")" % name):
                    if key:
                        found.append([0 if is_unique else 1, name, seqno + 1,
                                      column, "D" if desc else "A"])
        return sorted(found)

    def truth_procedures(self):
        return []

    def test_procedures_are_an_empty_list_on_sqlite(self):
        self.assertEqual(self.result("procedures")["rows"], [])
        self.assertEqual(self.result("procedure columns")["rows"], [])
        self.assertEqual(self.seen["api"]["privileges"]["rows"], [])


class PostgresCatalogTest(CatalogCases, unittest.TestCase):
    type_count = 16
    wide_text = True
    has_privileges = True
    # Lower case, quoted ones sensitive; 128; "schema".
    information = [(28, u16(2)), (93, u16(3)), (31, u16(128)),
                   (39, b"schema".hex())]
    names = {"bigint": "int8", "blob": "bytea", "date": "date"}
    integer_type = 4
    database = None

    @classmethod
    def make_site(cls):
        state = os.environ.get("DOZOD_PG_CLUSTER_FILE", "")
        if not state or not os.path.exists(state):
            raise RuntimeError("the PostgreSQL test cluster is not running "
                               "(no %r): run this through ctest with the "
                               "PostgreSQL server programs installed" % state)
        with open(state) as f:
            cls.options = f.readline().strip()
        cls.database = "driver_catalog_" + uuid.uuid4().hex[:12]
        cls.psql("postgres", "create database %s" % cls.database)
        return Site(database="backend = postgresql\nconnection = %s "
                    "dbname=%s\n" % (cls.options, cls.database))

    @classmethod
    def drop_database(cls):
        if cls.database:
            cls.psql("postgres", "drop database if exists %s with (force)"
                     % cls.database)

    @classmethod
    def psql(cls, database, sql):
        done = subprocess.run(
            ["psql", "-XAtq", "-F", "\t", "-v", "ON_ERROR_STOP=1",
             "%s dbname=%s" % (cls.options, database), "-c", sql],
            capture_output=True, text=True, check=True,
            env=dozod_site.tool_environment(), timeout=120)
        return [line.split("\t") for line in done.stdout.splitlines()]

    def ask(self, sql):
        return self.psql(self.database, sql)

    def place(self):
        return [self.database, "public"]

    @staticmethod
    def lit(text):
        return "'" + text.replace("'", "''") + "'"

    def truth_pk(self, table):
        return [[c, int(k)] for c, k in self.ask(
            "select k.column_name, k.ordinal_position"
            " from information_schema.table_constraints t"
            " join information_schema.key_column_usage k"
            " on k.constraint_name = t.constraint_name"
            " and k.table_schema = t.table_schema"
            " and k.table_name = t.table_name"
            " where t.constraint_type = 'PRIMARY KEY' and t.table_name = %s"
            " order by k.ordinal_position" % self.lit(table))]

    def truth_fk(self, fk_table=None, pk_table=None):
        where = ("f.table_name = %s" % self.lit(fk_table) if fk_table
                 else "p.table_name = %s" % self.lit(pk_table))
        return [[pt, pc, ft, fc, int(seq), RULES[up], RULES[de]]
                for pt, pc, ft, fc, seq, up, de in self.ask(
                    "select p.table_name, p.column_name, f.table_name,"
                    " f.column_name, f.ordinal_position, r.update_rule,"
                    " r.delete_rule"
                    " from information_schema.referential_constraints r"
                    " join information_schema.key_column_usage f"
                    " on f.constraint_name = r.constraint_name"
                    " and f.constraint_schema = r.constraint_schema"
                    " join information_schema.key_column_usage p"
                    " on p.constraint_name = r.unique_constraint_name"
                    " and p.constraint_schema = r.unique_constraint_schema"
                    " and p.ordinal_position = f.position_in_unique_constraint"
                    " where " + where +
                    " order by f.table_name, p.table_name, f.constraint_name,"
                    " f.ordinal_position")]

    def truth_indexes(self, table, unique):
        found = []
        for non_unique, name, n, column, desc in self.ask(
                "select case when x.indisunique then 0 else 1 end, c.relname,"
                " k.n, pg_get_indexdef(x.indexrelid, k.n, true),"
                " pg_index_column_has_property(x.indexrelid, k.n, 'desc')"
                " from pg_index x join pg_class c on c.oid = x.indexrelid"
                " join pg_class t on t.oid = x.indrelid,"
                " generate_series(1, x.indnkeyatts::int) as k(n)"
                " where t.relname = %s" % self.lit(table)
                + (" and x.indisunique" if unique else "")):
            if column.startswith('"'):
                column = column[1:-1].replace('""', '"')
            found.append([int(non_unique), name, int(n), column,
                          "D" if desc == "t" else "A"])
        return sorted(found)

    def truth_procedures(self):
        return self.ask("select p.proname from pg_proc p join pg_namespace n"
                        " on n.oid = p.pronamespace where n.nspname = 'public'"
                        " order by 1")

    def test_procedures_are_the_functions_and_procedures_of_the_database(self):
        rows = self.result("procedures")["rows"]
        self.assertEqual([[r[2]] for r in rows], self.truth_procedures())
        self.assertEqual([[r[2], r[7]] for r in rows],
                         [["add_one", 2], ["halves", 2], ["note_it", 1]])

    def test_procedure_columns_are_the_arguments_and_return_values(self):
        rows = self.result("procedure columns")["rows"]
        self.assertEqual([[r[2], r[3], r[4], r[5], r[6], r[17]] for r in rows], [
            ["add_one", "n", 1, 4, "integer", 1],
            ["add_one", "", 5, 4, "integer", 0],
            ["halves", "whole", 1, 2, "numeric", 1],
            ["halves", "half", 4, 2, "numeric", 2],
            ["halves", "rest", 4, 2, "numeric", 3],
            ["note_it", "t", 1, -1, "text", 1],
            ["note_it", "n", 1, -5, "bigint", 2]])

    def test_table_privileges_are_the_grants_the_database_keeps(self):
        rows = self.seen["api"]["privileges"]["rows"]
        self.assertEqual(
            [r[2:6] for r in rows],
            [[t, g, e, p] for t, g, e, p in self.ask(
                "select table_name, grantor, grantee, privilege_type"
                " from information_schema.table_privileges"
                " where table_schema = 'public'"
                " order by table_name, privilege_type, grantee")])
        self.assertTrue(any(r[2] == sc.HOSTILE for r in rows))
        hostile = self.seen["api"]["privileges of the hostile table"]["rows"]
        self.assertEqual({r[2] for r in hostile}, {sc.HOSTILE})


class FunctionTableTest(unittest.TestCase):
    """SQLGetFunctions against the functions the driver exports."""

    def test_sqlgetfunctions_names_exactly_the_exported_functions(self):
        driver = os.path.join(os.environ["DOZOD_BUILD_ROOT"],
                              "libdozododbc.so")
        done = subprocess.run(["nm", "-D", "--defined-only", driver],
                              capture_output=True, text=True, check=True)
        exported = {re.sub(r"W$", "", line.split()[-1])
                    for line in done.stdout.splitlines()
                    if line.split()[-1].startswith("SQL")}
        codes = {}
        for header in ("/usr/include/sql.h", "/usr/include/sqlext.h"):
            with open(header) as f:
                for m in re.finditer(r"#define\s+SQL_API_(SQL\w+)\s+(\d+)\b",
                                     f.read()):
                    codes.setdefault(m.group(1), int(m.group(2)))
        expected = set()
        for name in exported:
            self.assertIn(name.upper(), codes, name)
            expected.add(codes[name.upper()])
        lib = ctypes.CDLL(driver)
        env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
        self.assertEqual(lib.SQLAllocHandle(1, None, ctypes.byref(env)), 0)
        self.assertEqual(lib.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0), 0)
        self.assertEqual(lib.SQLAllocHandle(2, env, ctypes.byref(dbc)), 0)
        bits = (ctypes.c_ushort * 250)()
        self.assertEqual(lib.SQLGetFunctions(dbc, 999, bits), 0)
        reported = {f for f in range(4000)
                    if bits[f >> 4] & (1 << (f & 0xF))}
        self.assertEqual(reported, expected)
        self.assertGreaterEqual(len(expected), 45)
        lib.SQLFreeHandle(2, dbc)
        lib.SQLFreeHandle(1, env)


if __name__ == "__main__":
    unittest.main()
