"""One SQLAlchemy and pandas session through an ODBC driver with pyodbc.

Run as `python3 sqlalchemy_scenarios.py ENGINE CONNECT` inside a Site's
environment (see dozod_site.py): ENGINE is sqlite or postgresql, CONNECT
the pyodbc connection string (the DoZod driver's data source, or a direct
driver's). The session uses SQLAlchemy's own dialect of the engine over its
pyodbc connector (postgresql+pyodbc, sqlite+pyodbc, registered here from
SQLAlchemy's dialect classes) on an empty database: it makes tables with a
primary key, a foreign key and an index, inserts with parameters, queries,
reflects through the inspector, round-trips numbers and timestamps, and
reads and writes a pandas frame. It prints one JSON object of what it saw,
each value with its Python type, which sqlalchemy_e2e_test.py compares
between the DoZod driver and the engine's direct driver.
"""
import datetime
import decimal
import json
import sqlite3
import sys
import types

import pandas
import pyodbc
import sqlalchemy as sa
from sqlalchemy.connectors.pyodbc import PyODBCConnector
from sqlalchemy.dialects import registry
from sqlalchemy.dialects.postgresql.base import PGDialect
from sqlalchemy.dialects.sqlite import base as sqlite_base
from sqlalchemy.dialects.sqlite.base import SQLiteDialect


class PGDialectPyodbc(PyODBCConnector, PGDialect):
    """PostgreSQL's dialect over SQLAlchemy's pyodbc connector."""
    supports_statement_cache = True


# SQLite's dialect reads the library's version from its DB-API module
# (sqlite3's sqlite_version_info); the DB-API module here is pyodbc, and
# the library the gateway and the direct driver link is the system's, the
# one Python's sqlite3 reports.
_pyodbc_with_sqlite_version = types.ModuleType("pyodbc")
_pyodbc_with_sqlite_version.__dict__.update(vars(pyodbc))
_pyodbc_with_sqlite_version.sqlite_version_info = sqlite3.sqlite_version_info


def _native_or_text(sqlite_type, python_type):
    """SQLite's dialect type that takes a value the ODBC driver already made
    a datetime or date (from a column declared so) as it is, and parses a
    text as SQLite's dialect does."""
    class Type(sqlite_type):
        def result_processor(self, dialect, coltype):
            parse = super().result_processor(dialect, coltype)

            def process(value):
                if value is None or isinstance(value, python_type):
                    return value
                return parse(value)
            return process
    return Type


class SQLiteDialectPyodbc(PyODBCConnector, SQLiteDialect):
    """SQLite's dialect over SQLAlchemy's pyodbc connector."""
    supports_statement_cache = True
    # SQLite keeps no decimal type: a NUMERIC column's value comes as a
    # number of SQLite's, which the dialect makes a Decimal of the column's
    # scale, as SQLite's own dialect does.
    supports_native_decimal = False
    colspecs = dict(SQLiteDialect.colspecs)
    colspecs[sa.DateTime] = _native_or_text(sqlite_base.DATETIME,
                                            datetime.datetime)
    colspecs[sa.Date] = _native_or_text(sqlite_base.DATE, datetime.date)

    @classmethod
    def dbapi(cls):
        return _pyodbc_with_sqlite_version


registry.register("postgresql.pyodbc", __name__, "PGDialectPyodbc")
registry.register("sqlite.pyodbc", __name__, "SQLiteDialectPyodbc")

STAMP = datetime.datetime(2024, 2, 29, 10, 11, 12)
ROWS = [
    {"id": 1, "parent_id": 1, "amount": decimal.Decimal("12.34"),
     "at": STAMP, "note": "it's one"},
    {"id": 2, "parent_id": 2, "amount": decimal.Decimal("-0.05"),
     "at": datetime.datetime(1999, 12, 31, 23, 59, 59), "note": None},
    {"id": 3, "parent_id": 1, "amount": decimal.Decimal("9999999999.99"),
     "at": datetime.datetime(2000, 1, 1), "note": "\u00fcml\u00e4ut \u20ac"},
]


def typed(value):
    """A value as JSON can carry it, with its Python type."""
    if isinstance(value, float):
        return ["float", repr(value)]
    return [type(value).__name__, None if value is None else str(value)]


def typed_rows(rows):
    return [[typed(v) for v in row] for row in rows]


def schema(metadata):
    parents = sa.Table(
        "parents", metadata,
        sa.Column("id", sa.Integer, primary_key=True, autoincrement=False),
        sa.Column("name", sa.String(40), nullable=False))
    children = sa.Table(
        "children", metadata,
        sa.Column("id", sa.Integer, primary_key=True, autoincrement=False),
        sa.Column("parent_id", sa.Integer, sa.ForeignKey("parents.id"),
                  nullable=False),
        sa.Column("amount", sa.Numeric(12, 2)),
        sa.Column("at", sa.DateTime),
        sa.Column("note", sa.Text))
    sa.Index("children_by_at", children.c.at, children.c.parent_id)
    return parents, children


def reflection(engine):
    inspector = sa.inspect(engine)
    out = {"tables": sorted(inspector.get_table_names())}
    for table in ("parents", "children"):
        out["columns " + table] = [
            [c["name"], str(c["type"]), bool(c["nullable"])]
            for c in inspector.get_columns(table)]
        out["primary key " + table] = inspector.get_pk_constraint(
            table)["constrained_columns"]
        out["foreign keys " + table] = sorted(
            [f["constrained_columns"], f["referred_table"],
             f["referred_columns"]]
            for f in inspector.get_foreign_keys(table))
        out["indexes " + table] = sorted(
            [i["name"], i["column_names"], bool(i["unique"])]
            for i in inspector.get_indexes(table))
    return out


def frames(engine):
    out = {}
    frame = pandas.read_sql(
        "select id, amount, at, note from children order by id", engine)
    out["read_sql columns"] = list(frame.columns)
    out["read_sql dtypes"] = [str(t) for t in frame.dtypes]
    out["read_sql rows"] = typed_rows(frame.astype(object).where(
        frame.notna(), None).values.tolist())
    written = pandas.DataFrame({
        "k": [1, 2, 3],
        "label": ["a", "b'c", None],
        "ratio": [0.5, -1.25, 1e10],
        "at": pandas.to_datetime(["2024-01-31 10:00:00",
                                  "2024-02-29 00:00:01",
                                  "1970-01-01 00:00:00"]),
    })
    written.to_sql("frame", engine, index=False)
    back = pandas.read_sql_table("frame", engine)
    out["to_sql back columns"] = list(back.columns)
    out["to_sql back dtypes"] = [str(t) for t in back.dtypes]
    out["to_sql back rows"] = typed_rows(back.astype(object).where(
        back.notna(), None).values.tolist())
    return out


def queries(c, parents, children):
    """The queries after the inserts, each a step of its own."""
    return [
        ("rows", lambda: typed_rows(c.execute(
            sa.select(children).order_by(children.c.id)).fetchall())),
        ("joined", lambda: typed_rows(c.execute(
            sa.select(parents.c.name, sa.func.count(children.c.id),
                      sa.func.sum(children.c.amount))
            .join(children).group_by(parents.c.name)
            .order_by(parents.c.name)).fetchall())),
        ("by timestamp", lambda: typed_rows(c.execute(
            sa.select(children.c.id).where(children.c.at == STAMP))
            .fetchall())),
        ("by amount", lambda: typed_rows(c.execute(
            sa.select(children.c.id).where(
                children.c.amount > decimal.Decimal("12.33"))
            .order_by(children.c.id)).fetchall())),
        ("by text", lambda: typed_rows(c.execute(
            sa.select(children.c.id).where(
                children.c.note == "\u00fcml\u00e4ut \u20ac")).fetchall())),
    ]


def step(out, name, fn):
    """Runs fn, keeping what it gives under name, or the error it raised,
    so that one failing step leaves the others to be compared."""
    try:
        value = fn()
    except Exception as e:  # what the comparison shows, whatever it is
        out[name] = {"error": "%s: %s" % (type(e).__name__, e)}
        return
    if isinstance(value, dict) and name is None:
        out.update(value)
    else:
        out[name] = value


def rolled_back(c, parents):
    try:
        with c.begin():
            c.execute(parents.insert(), {"id": 9, "name": "kept?"})
            raise RuntimeError("roll back")
    except RuntimeError:
        pass
    return typed_rows(c.execute(
        sa.select(sa.func.count()).select_from(parents)
        .where(parents.c.id == 9)).fetchall())


def main(engine_name, connect):
    engine = sa.create_engine(
        engine_name + "+pyodbc://",
        creator=lambda: pyodbc.connect(connect))
    metadata = sa.MetaData()
    parents, children = schema(metadata)
    metadata.create_all(engine)
    out = {}
    with engine.begin() as c:
        c.execute(parents.insert(), [{"id": 1, "name": "first"},
                                     {"id": 2, "name": "sec'ond"}])
        out["inserted"] = c.execute(children.insert(), ROWS).rowcount
    with engine.connect() as c:
        for name, fn in queries(c, parents, children):
            step(out, name, fn)
    with engine.begin() as c:
        out["updated"] = c.execute(
            children.update().where(children.c.id == 2)
            .values(amount=decimal.Decimal("0.10"))).rowcount
    with engine.connect() as c:
        step(out, "after update", lambda: typed_rows(c.execute(
            sa.select(children.c.amount).where(children.c.id == 2))
            .fetchall()))
        step(out, "after rollback", lambda: rolled_back(c, parents))
    step(out, None, lambda: reflection(engine))
    step(out, None, lambda: frames(engine))
    engine.dispose()
    return out


if __name__ == "__main__":
    print(json.dumps(main(sys.argv[1], sys.argv[2])))
