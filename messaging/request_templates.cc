// The request templates and the one way they are filled.
//
// Each template is written below as its table: the pieces of markup, each
// followed by its run of blanks. The pieces are joined at compile time into
// one text in which "%s" marks a text and "%d" a number; the positions and
// kinds of those placeholders are found at compile time too, and a call that
// fills a template with the wrong number or kind of values does not compile.
// Filling copies the fixed stretches and puts in each value: texts escaped
// for an attribute value, numbers as signed decimals.
#include "messaging/request_templates.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace lm {
namespace {

// One row of a template's table.
struct Piece {
  std::string_view markup;
  size_t blanks;  // blanks after the markup
};

enum class Hole { kText, kNumber };

struct Placeholder {
  size_t at;  // offset of the '%' in the joined text
  Hole kind;
};

template <size_t N>
constexpr size_t JoinedSize(const Piece (&pieces)[N]) {
  size_t size = 0;
  for (const Piece& piece : pieces) size += piece.markup.size() + piece.blanks;
  return size;
}

template <size_t N>
constexpr size_t PlaceholderCount(const Piece (&pieces)[N]) {
  size_t count = 0;
  for (const Piece& piece : pieces) {
    for (size_t i = 0; i < piece.markup.size(); ++i) {
      if (piece.markup[i] != '%') continue;
      // A '%' that is not "%s" or "%d" stops the build here: a throw is not
      // allowed in a constant expression.
      if (i + 1 == piece.markup.size() ||
          (piece.markup[i + 1] != 's' && piece.markup[i + 1] != 'd')) {
        throw "a template's '%' must begin %s or %d";
      }
      ++count;
      ++i;
    }
  }
  return count;
}

template <size_t Size, size_t N>
constexpr std::array<char, Size> Join(const Piece (&pieces)[N]) {
  std::array<char, Size> text{};
  size_t at = 0;
  for (const Piece& piece : pieces) {
    for (char c : piece.markup) text[at++] = c;
    for (size_t i = 0; i < piece.blanks; ++i) text[at++] = ' ';
  }
  return text;
}

template <size_t Holes, size_t Size>
constexpr std::array<Placeholder, Holes> FindPlaceholders(
    const std::array<char, Size>& text) {
  std::array<Placeholder, Holes> holes{};
  size_t count = 0;
  for (size_t at = 0; at + 1 < Size; ++at) {
    if (text[at] != '%') continue;
    holes[count++] = {at, text[at + 1] == 's' ? Hole::kText : Hole::kNumber};
    ++at;
  }
  return holes;
}

// What a value given for a placeholder fills: an int32_t a number, anything
// that converts to std::string_view (and is no number) a text.
template <typename Value>
constexpr bool kIsNumber = std::is_same_v<Value, int32_t>;
template <typename Value>
constexpr bool kIsText = !std::is_arithmetic_v<Value> &&
                         std::is_convertible_v<const Value&, std::string_view>;

template <typename... Values, size_t Holes>
constexpr bool KindsMatch(const std::array<Placeholder, Holes>& holes) {
  if constexpr (sizeof...(Values) != Holes) {
    return false;
  } else {
    const bool number[] = {kIsNumber<Values>..., false};
    const bool text[] = {kIsText<Values>..., false};
    for (size_t i = 0; i < Holes; ++i) {
      bool wanted_number = holes[i].kind == Hole::kNumber;
      if (wanted_number ? !number[i] : !text[i]) return false;
    }
    return true;
  }
}

// The one escaping of a text for an attribute value: the five characters
// below become entity references and every other byte is copied as it is.
void AppendAttributeEscaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, i - run);
    out.append(entity);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

constexpr size_t kMaxDecimalSize = std::numeric_limits<int32_t>::digits10 + 2;

// The one writer of numbers: a signed decimal, '-' before a negative one.
void AppendDecimal(std::string& out, int32_t value) {
  char digits[kMaxDecimalSize];
  std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

size_t ReserveFor(int32_t) { return kMaxDecimalSize; }
// A text's size once escaped, so that the request is written into one
// buffer: a reallocation would leave a copy of a password in freed memory.
size_t ReserveFor(std::string_view text) {
  size_t size = text.size();
  for (char c : text) {
    switch (c) {
      case '&':
        size += 4;  // &amp;
        break;
      case '<':
      case '>':
        size += 3;  // &lt; &gt;
        break;
      case '"':
      case '\'':
        size += 5;  // &quot; &apos;
        break;
      default:
        break;
    }
  }
  return size;
}

// A template with its text joined and its placeholders found, all at compile
// time. Pieces is a constexpr array of Piece with static storage.
template <const auto& Pieces>
class RequestTemplate {
 public:
  // Fills the template with values, one for each placeholder in order: a
  // text (std::string_view or anything that converts to one) for "%s", an
  // int32_t for "%d". Both the count and the kinds are checked at compile
  // time.
  template <typename... Values>
  static std::string Fill(const Values&... values) {
    static_assert(sizeof...(Values) == kHoles,
                  "one value for each placeholder of the template");
    static_assert(KindsMatch<Values...>(kPlaceholders),
                  "a text for each %s and an int32_t for each %d");
    std::string out;
    out.reserve(kSize + (ReserveFor(Normal(values)) + ... + 0));
    size_t from = 0;                   // start of the stretch not yet copied
    [[maybe_unused]] size_t hole = 0;  // the next placeholder
    (Put(out, from, hole, Normal(values)), ...);
    out.append(kText.data() + from, kSize - from);
    return out;
  }

 private:
  static constexpr size_t kSize = JoinedSize(Pieces);
  static constexpr size_t kHoles = PlaceholderCount(Pieces);
  static constexpr std::array<char, kSize> kText = Join<kSize>(Pieces);
  static constexpr std::array<Placeholder, kHoles> kPlaceholders =
      FindPlaceholders<kHoles>(kText);

  static int32_t Normal(int32_t number) { return number; }
  template <typename Value>
  static std::string_view Normal(const Value& text) {
    return std::string_view(text);
  }

  // Appends the fixed stretch before the next placeholder, then the value.
  template <typename Value>
  static void Put(std::string& out, size_t& from, size_t& hole, Value value) {
    size_t at = kPlaceholders[hole].at;
    out.append(kText.data() + from, at - from);
    if constexpr (std::is_same_v<Value, int32_t>) {
      AppendDecimal(out, value);
    } else {
      AppendAttributeEscaped(out, value);
    }
    from = at + 2;
    ++hole;
  }
};

// The tables. Blank counts are those the remote services have always been
// sent; they carry no value but are kept byte for byte.

constexpr Piece kGetKoltServer[] = {
    {R"(<?xml version="1.0" encoding="UTF-8"?>)", 1},
    {R"(<LmRequest service="LmKOLTService" method="getKoltServer">)", 1},
    {R"(</LmRequest>)", 1},
};

constexpr Piece kCreateSession[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 1},
    {R"(<LmRequest method="createSession" service="KOLTServer">)", 6},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 18},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kLogin[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 1},
    {R"(<LmRequest method="login" service="LmLoginService">)", 10},
    {R"(<Arg name="user" val="%s"/>)", 31},
    {R"(<Arg name="password" val="%s"/>)", 27},
    {R"(<Arg name="group" val="%s"/>)", 30},
    {R"(<Arg name="role" val="%s"/>)", 31},
    {R"(<Arg name="autoLoginAllowed" val="0"/>)", 16},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kGetOdbcService[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 3},
    {R"(<LmRequest method="getOdbcService" service="KOLTSession">)", 6},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 21},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kSqlConnect[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 0},
    {R"(<LmRequest method="SQLConnect" service="KOLTOdbcService">)", 5},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 22},
    {R"(<Arg name="connection_info">)", 36},
    {R"(<Struct>)", 58},
    {R"(<Arg name="orva_username" val="%s"/>)", 22},
    {R"(<Arg name="orva_password" val="%s"/>)", 22},
    {R"(<Arg name="orva_group" val="%s"/>)", 25},
    {R"(<Arg name="data_source_name" val="%s"/>)", 19},
    {R"(<Arg name="misc_info" val="%s"/>)", 22},
    {R"(</Struct>)", 49},
    {R"(</Arg>)", 52},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kStatement[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 1},
    {R"(<LmRequest method="%s" service="KOLTOdbcService">)", 14},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 23},
    {R"(<Arg name="input">)", 47},
    {R"(<Struct>)", 59},
    {R"(<Arg name="sql_statement" val="%s"/>)", 23},
    {R"(<Arg name="statement_handle" val="%d"/>)", 16},
    {R"(</Struct>)", 50},
    {R"(</Arg>)", 53},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kFetch[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 0},
    {R"(<LmRequest method="SQLFetch" service="KOLTOdbcService">)", 7},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 22},
    {R"(<Arg name="input">)", 46},
    {R"(<Struct>)", 58},
    {R"(<Arg name="statement_handle" val="%d"/>)", 19},
    {R"(<Arg name="trip_no" val="%d"/>)", 24},
    {R"(</Struct>)", 49},
    {R"(</Arg>)", 52},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kCatalog[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 1},
    {R"(<LmRequest method="%s" service="KOLTOdbcService">)", 14},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 23},
    {R"(<Arg name="%s">)", 42},
    {R"(<Struct>)", 59},
    {R"(<Arg name="table_pattern" val="%s"/>)", 23},
    {R"(<Arg name="column_pattern" val="%s"/>)", 18},
    {R"(</Struct>)", 50},
    {R"(</Arg>)", 53},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kSqlDisconnect[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 3},
    {R"(<LmRequest method="SQLDisconnect" service="KOLTOdbcService">)", 5},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 25},
    {R"(<Arg name="input">)", 49},
    {R"(<Struct>)", 61},
    {R"(<Arg name="statement_handle" val="%d"/>)", 22},
    {R"(<Arg name="port_number" val="%d"/>)", 23},
    {R"(</Struct>)", 52},
    {R"(</Arg>)", 55},
    {R"(</LmRequest>)", 0},
};

// The cancel names what the disconnect names, in the same layout: the
// ODBC service and the statement handle (port_number, as the connect reply
// gave it), so that the gateway reads both alike.
constexpr Piece kSqlCancel[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 3},
    {R"(<LmRequest method="SQLCancel" service="KOLTOdbcService">)", 5},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 25},
    {R"(<Arg name="input">)", 49},
    {R"(<Struct>)", 61},
    {R"(<Arg name="statement_handle" val="%d"/>)", 22},
    {R"(<Arg name="port_number" val="%d"/>)", 23},
    {R"(</Struct>)", 52},
    {R"(</Arg>)", 55},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kLogout[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 1},
    {R"(<LmRequest method="logout" service="KOLTSession">)", 14},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 19},
    {R"(</LmRequest>)", 0},
};

constexpr Piece kShutdown[] = {
    {R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 1},
    {R"(<LmRequest method="shutdown" service="KOLTServer">)", 13},
    {R"(<Arg name="lmcorba_objid" val="%s"/>)", 19},
    {R"(</LmRequest>)", 0},
};

}  // namespace

std::string BuildGetKoltServerRequest() {
  return RequestTemplate<kGetKoltServer>::Fill();
}

std::string BuildCreateSessionRequest(std::string_view server_objid) {
  return RequestTemplate<kCreateSession>::Fill(server_objid);
}

std::string BuildLoginRequest(std::string_view user, std::string_view password,
                              std::string_view group, std::string_view role) {
  return RequestTemplate<kLogin>::Fill(user, password, group, role);
}

std::string BuildGetOdbcServiceRequest(std::string_view session_objid) {
  return RequestTemplate<kGetOdbcService>::Fill(session_objid);
}

std::string BuildSqlConnectRequest(std::string_view odbc_service_objid,
                                   std::string_view user,
                                   std::string_view password,
                                   std::string_view group,
                                   std::string_view data_source_name,
                                   std::string_view misc_info) {
  return RequestTemplate<kSqlConnect>::Fill(odbc_service_objid, user, password,
                                            group, data_source_name, misc_info);
}

std::string BuildStatementRequest(std::string_view method,
                                  std::string_view odbc_service_objid,
                                  std::string_view sql_statement,
                                  int32_t statement_handle) {
  return RequestTemplate<kStatement>::Fill(method, odbc_service_objid,
                                           sql_statement, statement_handle);
}

std::string BuildFetchRequest(std::string_view odbc_service_objid,
                              int32_t statement_handle, int32_t trip_no) {
  return RequestTemplate<kFetch>::Fill(odbc_service_objid, statement_handle,
                                       trip_no);
}

std::string BuildCatalogRequest(std::string_view method,
                                std::string_view odbc_service_objid,
                                std::string_view enclosing_arg,
                                std::string_view table_pattern,
                                std::string_view column_pattern) {
  return RequestTemplate<kCatalog>::Fill(
      method, odbc_service_objid, enclosing_arg, table_pattern, column_pattern);
}

std::string BuildSqlDisconnectRequest(std::string_view odbc_service_objid,
                                      int32_t statement_handle,
                                      int32_t port_number) {
  return RequestTemplate<kSqlDisconnect>::Fill(odbc_service_objid,
                                               statement_handle, port_number);
}

std::string BuildSqlCancelRequest(std::string_view odbc_service_objid,
                                  int32_t statement_handle,
                                  int32_t port_number) {
  return RequestTemplate<kSqlCancel>::Fill(odbc_service_objid, statement_handle,
                                           port_number);
}

std::string BuildLogoutRequest(std::string_view session_objid) {
  return RequestTemplate<kLogout>::Fill(session_objid);
}

std::string BuildShutdownRequest(std::string_view server_objid) {
  return RequestTemplate<kShutdown>::Fill(server_objid);
}

}  // namespace lm
