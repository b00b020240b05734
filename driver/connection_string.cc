// Connection string reading and writing.
#include "driver/connection_string.h"

#include "common/wipe.h"
#include "driver/connection.h"
#include "driver/text_view.h"

namespace lm::driver {

Status ConnectionString::Parse(std::string_view text) {
  pairs_.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    if (eq == std::string_view::npos ||
        (semi != std::string_view::npos && semi < eq)) {
      // A part without '=': nothing to keep (an empty part between ';;').
      if (semi == std::string_view::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key(TrimBlanks(text.substr(i, eq - i)));
    size_t v = text.size() - TrimLeadingBlanks(text.substr(eq + 1)).size();
    std::string value;
    if (v < text.size() && text[v] == '{') {
      size_t p = v + 1;
      bool closed = false;
      while (p < text.size()) {
        if (text[p] == '}') {
          if (p + 1 < text.size() && text[p + 1] == '}') {
            value.push_back('}');
            p += 2;
            continue;
          }
          closed = true;
          ++p;
          break;
        }
        value.push_back(text[p++]);
      }
      if (!closed) {
        pairs_.clear();
        return Status::Failure("the value of " + key +
                               " opens a brace it never closes");
      }
      size_t end = text.find(';', p);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      size_t end = text.find(';', v);
      value = std::string(TrimBlanks(
          text.substr(v, end == std::string_view::npos ? std::string_view::npos
                                                       : end - v)));
      i = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (key.empty()) continue;
    if (!Get(key)) pairs_.emplace_back(std::move(key), std::move(value));
  }
  return Status();
}

// Returns a copy, so Wipe does not reach it. A key with an empty value gives an empty string, not
// nullopt.
std::optional<std::string> ConnectionString::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (EqualsNoCase(k, key)) return v;
  }
  return std::nullopt;
}

// A replaced value keeps its place in the order and the key's first spelling.
void ConnectionString::Set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : pairs_) {
    if (EqualsNoCase(k, key)) {
      v = std::string(value);
      return;
    }
  }
  pairs_.emplace_back(std::string(key), std::string(value));
}

// One erase is enough, because Parse and Set keep keys unique regardless of case.
void ConnectionString::Remove(std::string_view key) {
  for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
    if (EqualsNoCase(it->first, key)) {
      pairs_.erase(it);
      return;
    }
  }
}

void ConnectionString::Wipe() {
  for (auto& [k, v] : pairs_) WipeString(&v);
  pairs_.clear();
}

std::string ConnectionString::ToString() const {
  std::string out;
  for (const auto& [k, v] : pairs_) {
    if (!out.empty()) out.push_back(';');
    out += k;
    out.push_back('=');
    // Blanks at either end need braces because Parse trims unbraced values. The value a;b} is
    // written {a;b}}} and reads back unchanged.
    bool brace = v.find_first_of(";{}") != std::string::npos ||
                 (!v.empty() && (v.front() == ' ' || v.back() == ' '));
    if (!brace) {
      out += v;
      continue;
    }
    out.push_back('{');
    for (char c : v) {
      out.push_back(c);
      if (c == '}') out.push_back('}');
    }
    out.push_back('}');
  }
  return out;
}

bool ReadDriverConnectArgs(std::string_view text, SQLUSMALLINT completion,
                           ConnectArgs* args, Diagnostics* diag) {
  ConnectionString cs;
  if (const Status parsed = cs.Parse(text); !parsed.ok()) {
    diag->Add("HY000", "invalid connection string: " + parsed.message());
    return false;
  }
  bool prompt;
  switch (completion) {
    case SQL_DRIVER_NOPROMPT:
      prompt = false;
      break;
    case SQL_DRIVER_COMPLETE:
    case SQL_DRIVER_PROMPT:
    case SQL_DRIVER_COMPLETE_REQUIRED:
      prompt = true;
      break;
    default:
      cs.Wipe();
      diag->Add("HY110",
                "invalid driver completion " + std::to_string(completion));
      return false;
  }
  args->dsn = cs.Get("DSN").value_or("");
  args->driver = cs.Get("DRIVER").value_or("");
  args->user = cs.Get("UID").value_or(cs.Get("USER").value_or(""));
  if (auto pwd = cs.Get("PWD")) {
    args->password = std::move(*pwd);
  } else if (auto password = cs.Get("PASSWORD")) {
    args->password = std::move(*password);
  }
  args->group = cs.Get("GROUP").value_or("");
  args->role = cs.Get("ROLE").value_or("");
  args->on_error = cs.Get("ONERROR").value_or("");
  args->servers = cs.Get("SERVERS").value_or("");
  args->prompt = prompt;
  cs.Wipe();  // the parsed string held the password
  return true;
}

std::string CompletedConnectionString(const Connection& dbc) {
  ConnectionString done;
  if (!dbc.dsn.empty()) {
    done.Set("DSN", dbc.dsn);
  } else if (!dbc.driver.empty()) {
    done.Set("DRIVER", dbc.driver);
  }
  done.Set("UID", dbc.user);
  if (!dbc.group.empty()) done.Set("GROUP", dbc.group);
  if (!dbc.role.empty()) done.Set("ROLE", dbc.role);
  if (!dbc.on_error.empty()) done.Set("OnError", dbc.on_error);
  if (!dbc.servers.empty()) done.Set("SERVERS", dbc.servers);
  return done.ToString();
}

}  // namespace lm::driver
