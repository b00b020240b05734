"""pyodbc sessions through the DoZod driver, one per run of this script.

Run as `python3 pyodbc_scenarios.py NAME` inside a Site's environment (see
dozod_site.py); prints one JSON object with what the session saw. The test
(driver_e2e_test.py) checks it. Errors are reported as [sqlstate, message].
"""
import ctypes
import datetime
import json
import sys

import pyodbc

from catalog_scenarios import Api
from dozod_site import PASSWORD, USER

CONNECT = "DSN=DoZod;UID=%s;PWD={%s}" % (USER, PASSWORD.replace("}", "}}"))
ROWS = 10000


def error_of(e):
    return [e.args[0], e.args[1]] if len(e.args) > 1 else ["", str(e)]


def described(cursor):
    return [[d[0], d[1].__name__, d[6]] for d in cursor.description]


def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return "bytes:" + bytes(value).hex()
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    return value


def create_insert_select():
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table t(id integer primary key not null, "
                "name varchar(40), price real, data blob, born date, "
                "seen timestamp, note text)")
    cur.execute("with recursive r(i) as (select 1 union all select i + 1 "
                "from r where i < %d) insert into t(id, name, price) "
                "select i, 'name ' || i, i * 0.5 from r" % ROWS)
    out["inserted"] = cur.rowcount
    # A note of 20,000 characters: SQLGetData hands it out in pieces.
    cur.execute("insert into t values (%d, 'Gr\u00fc\u00dfe \u20ac\t"
                "tab\nline\\\\', NULL, x'00ff0a5c', '2024-02-29', "
                "'2024-02-29 23:59:58.25', "
                "replace(hex(zeroblob(10000)), '0', 'x'))" % (ROWS + 1))
    out["inserted_one"] = cur.rowcount
    cur.execute("update t set price = price + 1 where id > %d" % (ROWS - 3))
    out["updated"] = cur.rowcount
    cur.execute("select id, name, price, data, born, seen, note from t "
                "order by id")
    out["description"] = described(cur)
    rows = cur.fetchall()
    out["count"] = len(rows)
    out["ids_in_order"] = [r[0] for r in rows] == list(range(1, ROWS + 2))
    out["names_match"] = all(r[1] == "name %d" % r[0] for r in rows[:ROWS])
    out["first"] = [plain(v) for v in rows[0]]
    out["last_plain"] = [plain(v) for v in rows[ROWS - 1]]
    special = rows[ROWS]
    out["special"] = [plain(v) for v in special[:6]]
    out["note_length"] = len(special[6])
    cur.execute("select count(*), sum(id) from t")
    out["aggregate"] = list(cur.fetchone())
    c.close()
    return out


def catalog():
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table parts(id integer primary key, label text "
                "not null, weight real)")
    cur.execute("create view heavy as select * from parts where weight > 1")
    out["tables"] = sorted([t.table_name, t.table_type] for t in cur.tables())
    out["views"] = [t.table_name for t in cur.tables(tableType="VIEW")]
    out["pattern"] = [t.table_name for t in cur.tables(table="par%")]
    out["columns"] = [[r.column_name, r.type_name, r.data_type, r.nullable,
                       r.ordinal_position]
                      for r in cur.columns(table="parts")]
    out["one_column"] = [r.column_name
                         for r in cur.columns(table="parts", column="we%")]
    out["types"] = sorted(set(r.type_name for r in cur.getTypeInfo()))
    c.close()
    return out


def sql_error():
    out = {}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    for name, sql in (("no_table", "select * from nosuch"),
                      ("syntax", "selec 1"),
                      ("constraint", "insert into u values (1)")):
        if name == "constraint":
            cur.execute("create table u(id integer primary key)")
            cur.execute("insert into u values (1)")
        try:
            cur.execute(sql)
            out[name] = None
        except pyodbc.Error as e:
            out[name] = error_of(e)
    cur.execute("select 7")
    out["still_usable"] = cur.fetchone()[0]
    c.close()
    return out


def refused_login():
    out = {}
    try:
        pyodbc.connect("DSN=DoZod;UID=%s;PWD=wrong" % USER)
        out["refused"] = None
    except pyodbc.Error as e:
        out["refused"] = error_of(e)
    # The process goes on, and the right password gets in.
    c = pyodbc.connect(CONNECT, autocommit=True)
    out["after"] = c.cursor().execute("select 'in'").fetchone()[0]
    c.close()
    return out


def one_connect(text):
    """[sqlstate, message] of a connect that must fail."""
    try:
        pyodbc.connect(text).close()
        return None
    except pyodbc.Error as e:
        return error_of(e)


def no_saved_login():
    # Run with a profile folder that holds no LastIOR: a silent connect
    # cannot be made.
    return {"silent": one_connect(CONNECT)}


def connect_through(odbc, env, text, wide):
    """SQLDriverConnect (or SQLDriverConnectW) with SQL_DRIVER_NOPROMPT on a
    new connection handle, as a fallback from one width to the other does;
    the result, disconnected again after a success."""
    import ctypes
    dbc = ctypes.c_void_p()
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))  # SQL_HANDLE_DBC
    if wide:
        units = text.encode("utf-16-le") + b"\0\0"
        rc = odbc.SQLDriverConnectW(dbc, None, ctypes.create_string_buffer(
            units, len(units)), len(text), None, 0, None, 0)
    else:
        rc = odbc.SQLDriverConnect(dbc, None, text.encode(), len(text), None,
                                   0, None, 0)
    if rc in (0, 1):
        odbc.SQLDisconnect(dbc)
    odbc.SQLFreeHandle(2, dbc)
    return rc


def fallback_between_widths():
    # Only the same connect made again at once in the other width is the
    # application's fallback; another password, or the same width, is a
    # connect of its own.
    import ctypes
    odbc = ctypes.CDLL("libodbc.so.2")
    env = ctypes.c_void_p()
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)  # ODBC 3
    wrong = "DSN=DoZod;UID=%s;PWD=wrong" % USER
    out = {
        "wide_wrong": connect_through(odbc, env, wrong, True),
        "narrow_right": connect_through(odbc, env, CONNECT, False),
        "wide_wrong_again": connect_through(odbc, env, wrong, True),
        "wide_wrong_once_more": connect_through(odbc, env, wrong, True),
    }
    odbc.SQLFreeHandle(1, env)
    return out


def completed_connection(text):
    """Connects with text through the driver manager's C interface, which
    hands back the connection string the driver completed for the open
    connection (pyodbc keeps it to itself); [return code, its keys and
    values]."""
    import ctypes
    odbc = ctypes.CDLL("libodbc.so.2")
    env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))  # SQL_HANDLE_ENV
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)  # ODBC 3
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))  # SQL_HANDLE_DBC
    given = text.encode()
    completed = ctypes.create_string_buffer(1024)
    length = ctypes.c_short()
    rc = odbc.SQLDriverConnect(dbc, None, given, len(given), completed,
                               len(completed), ctypes.byref(length),
                               0)  # SQL_DRIVER_NOPROMPT
    if rc in (0, 1):
        odbc.SQLDisconnect(dbc)
    odbc.SQLFreeHandle(2, dbc)
    odbc.SQLFreeHandle(1, env)
    pairs = [part.split("=", 1) for part in
             completed.value.decode().split(";") if "=" in part]
    return [rc, {key.upper(): value for key, value in pairs}]


def dsn_lookup():
    # UID, Group and Role come from the data source's entry; the password
    # never does.
    text = "DSN=DoZodAlice;PWD={%s}" % PASSWORD.replace("}", "}}")
    c = pyodbc.connect(text, autocommit=True)
    out = {"user": c.getinfo(pyodbc.SQL_USER_NAME),
           "dbms": c.getinfo(pyodbc.SQL_DBMS_NAME),
           "dsn": c.getinfo(pyodbc.SQL_DATA_SOURCE_NAME)}
    c.close()
    # The user, group and role the connection was made with, as the driver
    # took them back from the module's connect.
    out["completed"] = completed_connection(text)
    return out


def second_connection_at_once():
    # A second connection while the first is open has a session of its own.
    out = {}
    first = pyodbc.connect(CONNECT, autocommit=True)
    try:
        second = pyodbc.connect(CONNECT, autocommit=True)
        out["second"] = second.cursor().execute("select 2").fetchone()[0]
        out["first"] = first.cursor().execute("select 1").fetchone()[0]
        second.close()
    except pyodbc.Error as e:
        out["second"] = error_of(e)
    first.close()
    again = pyodbc.connect(CONNECT, autocommit=True)
    out["again"] = again.cursor().execute("select 1").fetchone()[0]
    again.close()
    return out


def transactions():
    out = {}
    c = pyodbc.connect(CONNECT)  # pyodbc's default: manual commit
    out["autocommit"] = c.autocommit
    cur = c.cursor()
    cur.execute("create table ledger(n integer)")
    c.commit()
    cur.execute("insert into ledger values (1)")
    c.rollback()
    out["after_rollback"] = cur.execute("select count(*) from ledger").fetchone()[0]
    cur.execute("insert into ledger values (2)")
    c.commit()
    c.autocommit = True
    out["after_commit"] = cur.execute("select sum(n) from ledger").fetchone()[0]
    cur.execute("delete from ledger where n = 99")
    out["deleted_none"] = cur.rowcount
    c.close()
    return out


def dialog_without_a_person():
    # SQLDriverConnect with SQL_DRIVER_PROMPT, through the driver manager's C
    # interface (pyodbc never prompts): the module's dialog finds no display
    # and no terminal and ends as Cancel. unixODBC itself refuses a prompt
    # without a window handle (HY092), so a stand-in handle is given; the
    # driver never uses it.
    import ctypes
    odbc = ctypes.CDLL("libodbc.so.2")
    env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))  # SQL_HANDLE_ENV
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)  # ODBC 3
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))  # SQL_HANDLE_DBC
    text = b"DSN=DoZod"
    rc = odbc.SQLDriverConnect(dbc, ctypes.c_void_p(1), text, len(text),
                               None, 0, None, 2)  # SQL_DRIVER_PROMPT
    state = ctypes.create_string_buffer(6)
    native = ctypes.c_int()
    message = ctypes.create_string_buffer(1024)
    odbc.SQLGetDiagRec(2, dbc, 1, state, ctypes.byref(native), message,
                       len(message), None)
    odbc.SQLFreeHandle(2, dbc)
    odbc.SQLFreeHandle(1, env)
    return {"rc": rc, "state": state.value.decode(), "native": native.value,
            "message": message.value.decode()}


def dialog_login():
    # SQLDriverConnect with SQL_DRIVER_COMPLETE: the module's login dialog
    # (here its terminal view) asks for the login; the driver takes the user
    # the dialog gave and hands back a completed string without a password.
    import ctypes
    odbc = ctypes.CDLL("libodbc.so.2")
    env, dbc, stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
    text = b"DSN=DoZod"
    out = ctypes.create_string_buffer(512)
    out_length = ctypes.c_short()
    rc = odbc.SQLDriverConnect(dbc, ctypes.c_void_p(1), text, len(text), out,
                               len(out), ctypes.byref(out_length),
                               1)  # SQL_DRIVER_COMPLETE
    result = {"rc": rc, "out": out.value.decode()}
    if rc in (0, 1):
        user = ctypes.create_string_buffer(64)
        odbc.SQLGetInfo(dbc, 47, user, len(user), None)  # SQL_USER_NAME
        result["user"] = user.value.decode()
        odbc.SQLAllocHandle(3, dbc, ctypes.byref(stmt))
        sql = b"select 'through the dialog'"
        result["exec"] = odbc.SQLExecDirect(stmt, sql, len(sql))
        result["fetch"] = odbc.SQLFetch(stmt)
        value = ctypes.create_string_buffer(64)
        odbc.SQLGetData(stmt, 1, 1, value, len(value), None)  # SQL_C_CHAR
        result["value"] = value.value.decode()
        odbc.SQLFreeHandle(3, stmt)
        result["disconnect"] = odbc.SQLDisconnect(dbc)
    odbc.SQLFreeHandle(2, dbc)
    odbc.SQLFreeHandle(1, env)
    return result


EMOJI = "\U0001f600"  # a character beyond U+FFFF: two UTF-16 units
# Texts whose pairs of UTF-16 surrogates meet the ends of the pieces pyodbc
# reads wide text in (4,096 bytes, the last two the NUL's).
WIDE_TEXTS = [
    ("one pair", EMOJI),
    ("a pair across byte 4,094", "x" * 2046 + EMOJI + "tail"),
    ("a pair across byte 4,094 at the end", "x" * 2046 + EMOJI),
    ("1,100 pairs", EMOJI * 1100),
    ("a pair at the very start", EMOJI + "x" * 3000),
    ("a pair at the very end", "x" * 3000 + EMOJI),
    ("2,047 pairs", EMOJI * 2047),
    ("2,048 pairs", EMOJI * 2048),
    ("2,049 pairs", EMOJI * 2049),
    ("4,095 pairs", EMOJI * 4095),
    ("pairs among other characters", ("\u00e9" + EMOJI + "\u20ac") * 1500),
]
# What is read through the driver manager's C interface: the pieces of a
# text in a 6-byte SQL_C_WCHAR buffer, and a bound buffer of 4,096 bytes.
PIECE_TEXT = "a" + EMOJI + "\u00e9" + EMOJI + EMOJI + "z"
SQL_C_WCHAR = -8


def wide_texts():
    out = {"default": {}, "utf-8": {}, "utf-16": {}}
    c = pyodbc.connect(CONNECT, autocommit=True)
    cur = c.cursor()
    cur.execute("create table w(k varchar(40), t text)")
    for name, text in WIDE_TEXTS:
        cur.execute("insert into w values (?, ?)", name, text)
    # The column read as pyodbc reads it by default, then in each C form:
    # UTF-8 in SQL_C_CHAR and UTF-16 in SQL_C_WCHAR.
    for form in ("default", "utf-8", "utf-16"):
        if form == "utf-8":
            c.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8",
                          ctype=pyodbc.SQL_CHAR)
        elif form == "utf-16":
            c.setdecoding(pyodbc.SQL_CHAR, encoding="utf-16le",
                          ctype=pyodbc.SQL_WCHAR)
        for name, text in WIDE_TEXTS:
            back = cur.execute("select t from w where k = ?",
                               name).fetchone()[0]
            out[form][name] = back == text or [len(back), back[:40],
                                               back[-40:]]
    c.close()
    return out


def wide_pieces():
    out = {}
    a = Api()
    o = a.odbc
    stmt = a.statement()
    sql = ("select '%s', '%s'" % (EMOJI * 1100, PIECE_TEXT)).encode()
    out["exec"] = o.SQLExecDirect(stmt, sql, len(sql))
    bound = ctypes.create_string_buffer(4096)
    bound_length = ctypes.c_ssize_t()
    o.SQLBindCol(stmt, 1, SQL_C_WCHAR, bound, 4096, ctypes.byref(bound_length))
    fetched = o.SQLFetch(stmt)
    out["bound"] = [fetched, a.state(3, stmt), bound_length.value,
                    bound.raw.hex()]
    pieces = []
    buffer = ctypes.create_string_buffer(6)
    length = ctypes.c_ssize_t()
    # Never more calls than the text has units, and one for SQL_NO_DATA.
    for _ in range(len(PIECE_TEXT.encode("utf-16le")) // 2 + 1):
        ctypes.memset(buffer, 0x7f, 6)
        rc = o.SQLGetData(stmt, 2, SQL_C_WCHAR, buffer, 6,
                          ctypes.byref(length))
        pieces.append([rc, a.state(3, stmt) if rc == 1 else "",
                       length.value, buffer.raw.hex()])
        if rc not in (0, 1):
            break
    out["pieces"] = pieces
    o.SQLFreeStmt(stmt, 1)  # SQL_DROP
    a.close()
    return out


SCENARIOS = {f.__name__: f for f in (
    create_insert_select, catalog, sql_error, refused_login, dsn_lookup,
    second_connection_at_once, transactions, dialog_without_a_person,
    no_saved_login, fallback_between_widths,
    dialog_login, wide_texts, wide_pieces)}

if __name__ == "__main__":
    print(json.dumps(SCENARIOS[sys.argv[1]]()))
