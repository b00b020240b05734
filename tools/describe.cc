#include "describe.h"

#include <iostream>

namespace dozod_sql {
namespace {

// A text as an SQL literal of both engines (standard strings).
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

std::string Text(const Row& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : "";
}

// Says why a catalog call or query failed; false.
bool Failed(const StatementOutcome& outcome) {
  std::cout.flush();
  if (outcome.status == Status::kLost) {
    std::cerr << "dozod-sql: the connection to the gateway was lost";
    if (!outcome.message.empty()) std::cerr << " (" << outcome.message << ")";
    std::cerr << "\n";
  } else if (outcome.status == Status::kStopped) {
    std::cerr << "dozod-sql: " << outcome.message << "\n";
  } else {
    std::cerr << "ERROR:  " << outcome.message << "\n";
  }
  return false;
}

// Runs a catalog query; false after saying why.
bool Query(Shell* shell, const std::string& sql, std::vector<Row>* rows) {
  StatementOutcome outcome = shell->session()->Execute(sql);
  if (outcome.status != Status::kOk) return Failed(outcome);
  *rows = std::move(outcome.table.rows);
  return true;
}

}  // namespace

std::string LikePattern(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '*') {
      out.push_back('%');
    } else if (c == '?') {
      out.push_back('_');
    } else {
      if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

bool ListTables(Shell* shell, const std::string& pattern) {
  StatementOutcome outcome =
      shell->session()->Catalog(false, LikePattern(pattern), "");
  if (outcome.status != Status::kOk) return Failed(outcome);
  if (outcome.table.rows.empty()) {
    std::cout.flush();
    if (pattern.empty()) {
      std::cerr << "Did not find any relations.\n";
    } else {
      std::cerr << "Did not find any relation named \"" << pattern << "\".\n";
    }
    return true;
  }
  ResultTable table;
  table.title = "List of relations";
  table.columns = {{"Schema", 12}, {"Name", 12}, {"Type", 12}};
  for (const Row& row : outcome.table.rows) {
    std::string type = Text(row, 3);
    for (char& c : type)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    table.rows.push_back(
        {row.size() > 1 ? row[1] : Field(), Text(row, 2), type});
  }
  shell->Print(table);
  return true;
}

bool DescribeTable(Shell* shell, const std::string& name) {
  StatementOutcome outcome =
      shell->session()->Catalog(true, LikePattern(name), "");
  if (outcome.status != Status::kOk) return Failed(outcome);
  if (outcome.table.rows.empty()) {
    std::cout.flush();
    std::cerr << "Did not find any relation named \"" << name << "\".\n";
    return false;
  }
  // The first table of that name (PostgreSQL: the first schema's).
  const std::string schema = Text(outcome.table.rows[0], 1);
  const std::string table_name = Text(outcome.table.rows[0], 2);
  ResultTable table;
  table.title =
      "Table \"" + (schema.empty() ? "" : schema + ".") + table_name + "\"";
  table.columns = {
      {"Column", 12}, {"Type", 12}, {"Nullable", 12}, {"Default", 12}};
  table.count_rows = false;
  for (const Row& row : outcome.table.rows) {
    if (Text(row, 1) != schema || Text(row, 2) != table_name) continue;
    table.rows.push_back({Text(row, 3), Text(row, 5),
                          Text(row, 17) == "NO" ? "not null" : "",
                          row.size() > 12 ? row[12] : Field()});
  }
  std::string key_sql, index_sql, foreign_sql;
  const std::string t = Literal(table_name);
  if (shell->dialect() == Dialect::kSqlite) {
    key_sql = "SELECT name FROM pragma_table_info(" + t +
              ") WHERE pk > 0 ORDER BY pk";
    index_sql =
        "SELECT l.name, l.\"unique\", (SELECT group_concat(x.name, ', ') FROM"
        " (SELECT name FROM pragma_index_xinfo(l.name) WHERE key = 1 ORDER BY "
        "seqno) AS x)"
        " FROM pragma_index_list(" +
        t + ") AS l WHERE l.origin <> 'pk' ORDER BY l.name";
    foreign_sql =
        "SELECT '', 'FOREIGN KEY (' || group_concat(\"from\", ', ') || ') "
        "REFERENCES ' || \"table\""
        " || coalesce('(' || group_concat(\"to\", ', ') || ')', '')"
        " FROM pragma_foreign_key_list(" +
        t + ") GROUP BY id ORDER BY id";
  } else {
    const std::string where =
        " AND c.relname = " + t + " AND n.nspname = " + Literal(schema);
    key_sql =
        "SELECT a.attname FROM pg_constraint AS o JOIN pg_class AS c ON c.oid "
        "= o.conrelid"
        " JOIN pg_namespace AS n ON n.oid = c.relnamespace"
        " CROSS JOIN LATERAL unnest(o.conkey) WITH ORDINALITY AS k(num, seq)"
        " JOIN pg_attribute AS a ON a.attrelid = c.oid AND a.attnum = k.num"
        " WHERE o.contype = 'p'" +
        where + " ORDER BY k.seq";
    index_sql =
        "SELECT ic.relname, CASE WHEN i.indisunique THEN 1 ELSE 0 END,"
        " (SELECT string_agg(a.attname, ', ' ORDER BY k.seq)"
        " FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS k(num, seq)"
        " JOIN pg_attribute AS a ON a.attrelid = i.indrelid AND a.attnum = "
        "k.num)"
        " FROM pg_index AS i JOIN pg_class AS c ON c.oid = i.indrelid"
        " JOIN pg_namespace AS n ON n.oid = c.relnamespace"
        " JOIN pg_class AS ic ON ic.oid = i.indexrelid"
        " WHERE NOT i.indisprimary" +
        where + " ORDER BY ic.relname";
    foreign_sql =
        "SELECT o.conname, pg_get_constraintdef(o.oid) FROM pg_constraint AS o"
        " JOIN pg_class AS c ON c.oid = o.conrelid JOIN pg_namespace AS n ON "
        "n.oid = c.relnamespace"
        " WHERE o.contype = 'f'" +
        where + " ORDER BY o.conname";
  }
  std::vector<Row> keys, indexes, foreign;
  if (!Query(shell, key_sql, &keys) || !Query(shell, index_sql, &indexes) ||
      !Query(shell, foreign_sql, &foreign)) {
    return false;
  }
  if (!keys.empty()) {
    std::string line = "Primary key: (";
    for (size_t i = 0; i < keys.size(); ++i)
      line += (i > 0 ? ", " : "") + Text(keys[i], 0);
    table.footer.push_back(line + ")");
  }
  if (!indexes.empty()) {
    table.footer.push_back("Indexes:");
    for (const Row& row : indexes) {
      table.footer.push_back("    \"" + Text(row, 0) + "\" " +
                             (Text(row, 1) == "1" ? "UNIQUE " : "") + "(" +
                             Text(row, 2) + ")");
    }
  }
  if (!foreign.empty()) {
    table.footer.push_back("Foreign-key constraints:");
    for (const Row& row : foreign) {
      const std::string constraint = Text(row, 0);
      table.footer.push_back(
          "    " + (constraint.empty() ? "" : "\"" + constraint + "\" ") +
          Text(row, 1));
    }
  }
  shell->Print(table);
  return true;
}

}  // namespace dozod_sql
