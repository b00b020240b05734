/* login_dialog.h: the C interface of the module LoginDialog.so, for the
 * ODBC driver that loads it.
 *
 * Conventions
 *  1. Every function returns an int32_t with the values of the ODBC result
 *     codes: ORVA_SUCCESS (0), ORVA_NO_DATA (100, connect only), ORVA_ERROR
 *     (-1). Result 0 means the reply was read; the remote service's own
 *     verdict travels in the result record (error, native_error_code,
 *     VEP_error_code, error_text).
 *  2. Texts are narrow 8-bit texts ended by a NUL, in the character set of
 *     the host process (the codeset of its LC_CTYPE locale). Integers are
 *     int32_t in the host's byte order.
 *  3. Result records are never cleared first: a field whose name the reply
 *     does not carry keeps what the caller put there. A text field receives
 *     at most its width less one byte, then NUL bytes to the end of the
 *     field; nothing is ever written past a record's end.
 *  4. Ownership: the texts that connect stores in a ConnectionRequest are
 *     new malloc() copies that belong to the request; the module never frees
 *     them, nor the texts the fields held before. Texts the caller stored stay
 *     the caller's.
 *  5. One call at a time: the module keeps one connection for the whole
 *     process and takes no lock, but for ORVA_SQLCancel, which may be called
 *     from any thread while another call runs. Failures are shown to the
 *     user as messages (a dialog box, the terminal, or a line on standard
 *     error where no person can answer) before the function returns; the
 *     cancel shows none.
 *  6. Calling order: ORVA_SQLDriverConnect until it returns 0; any statement
 *     calls; ORVA_SQLDisconnect once; a new connect may follow. A statement
 *     call or a disconnect without an open connection returns ORVA_ERROR.
 */
#ifndef LOGIN_DIALOG_H_
#define LOGIN_DIALOG_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVA_SUCCESS ((int32_t)0)
#define ORVA_NO_DATA ((int32_t)100)
#define ORVA_ERROR ((int32_t)-1)

/* What the caller passes to ORVA_SQLDriverConnect. */
typedef struct ConnectionRequest {
  char* user;        /* user ID; sent as user (login) and orva_username */
  char* password;    /* password; sent as password and orva_password */
  char* group;       /* group; sent as group and orva_group */
  char* role;        /* role; sent in the login message only */
  char* gateway_ior; /* gateway reference, any form string_to_object takes */
  int32_t prompt;    /* 0: reuse the last saved reference; else: dialog */
} ConnectionRequest;

/* Filled by ORVA_SQLDriverConnect from the SQLConnect reply. */
typedef struct ConnectionResult {
  int32_t env_handle;        /* env_handle, decimal */
  int32_t connection_handle; /* connection_handle, decimal */
  int32_t port_number;       /* port_number, decimal; give it back to
                                ORVA_SQLDisconnect */
  char server_id[33];        /* server_id, at most 32 characters */
  int32_t no_of_result_sets; /* no_of_result_sets, decimal */
  int32_t native_error_code; /* native_error_code, decimal */
  char error[301];           /* error, at most 300 characters */
  char information[25001];   /* information, at most 25000 characters */
} ConnectionResult;

/* One SQL statement for ORVA_SQLPrepare and ORVA_SQLExecute (by value). */
typedef struct StatementRequest {
  int32_t statement_handle; /* the caller's handle, sent unchanged */
  char sql_statement[2504]; /* read up to its first NUL, never past its end */
} StatementRequest;

/* Filled by ORVA_SQLPrepare and ORVA_SQLExecute. */
typedef struct StatementResult {
  char class_name[33];       /* class_name, at most 32 characters */
  int32_t no_of_columns;     /* no_of_columns, decimal */
  char display_column[5601]; /* display_column, at most 5600 characters */
  int32_t VEP_error_code;    /* VEP_error_code, decimal */
  char error_text[501];      /* error_text, at most 500 characters */
  int32_t no_of_tags;        /* no_of_tags, decimal */
} StatementResult;

/* The two patterns of ORVA_SQLColumns and ORVA_SQLTables (by value). */
typedef struct CatalogPattern {
  char table_pattern[33];  /* sent unchanged; read up to its first NUL */
  char column_pattern[35]; /* sent unchanged; read up to its first NUL */
} CatalogPattern;

/* Filled by ORVA_SQLFetch, ORVA_SQLColumns and ORVA_SQLTables. */
typedef struct FetchResult {
  int32_t no_of_result_sets; /* no_of_result_sets, decimal */
  int32_t native_error_code; /* native_error_code, decimal */
  char error[301];           /* error, at most 300 characters */
  char information[25001];   /* information, at most 25000 characters */
} FetchResult;

/* Prompts for or reuses the login, starts and reaches the gateway server,
 * walks the remote service chain and opens the data source. 0: the SQLConnect
 * reply was read into *result; 100: no login, no setting, or a CORBA
 * exception; -1: no document, no gateway, refused login, unreadable reply. */
int32_t ORVA_SQLDriverConnect(ConnectionResult* result,
                              ConnectionRequest* request);

/* Closes the data source, logs out, shuts the gateway down. 0 or -1. */
int32_t ORVA_SQLDisconnect(int32_t statement_handle, int32_t port_number);

/* Asks the remote ODBC service to stop the statement that runs for
 * statement_handle (ORVA_SQLExecute, ORVA_SQLFetch, or a catalog call, which
 * names no handle); port_number as for ORVA_SQLDisconnect. Callable from any
 * thread while another call of the same connection runs, and only then of
 * use: that call then returns its reply, the engine's cancel error (0 with
 * the error in its record). A cancel while nothing runs does nothing. It
 * waits for no statement; it does wait for a disconnect or a connect under
 * way. Shows no message. 0 when the gateway took the request (its reply
 * says native_error_code 0); -1 without an open connection, when the
 * gateway could not be reached, or when it answered otherwise (a gateway
 * that does not know the method): no cancel is coming then.
 * Modules built before it lack it: find it with dlsym. */
int32_t ORVA_SQLCancel(int32_t statement_handle, int32_t port_number);

/* Hands one SQL statement to the remote ODBC service. 0 or -1. */
int32_t ORVA_SQLPrepare(StatementRequest request, StatementResult* result);
int32_t ORVA_SQLExecute(StatementRequest request, StatementResult* result);

/* Fetches trip trip_no of a statement's rows into result->information. */
int32_t ORVA_SQLFetch(int32_t statement_handle, int32_t trip_no,
                      FetchResult* result);

/* The catalog queries for columns and tables matching the two patterns. */
int32_t ORVA_SQLColumns(CatalogPattern pattern, FetchResult* result);
int32_t ORVA_SQLTables(CatalogPattern pattern, FetchResult* result);

/* The layout a separately built driver must agree on (x86-64 and any
 * platform with 4-byte int32_t alignment). */
#ifdef __cplusplus
#define LOGIN_DIALOG_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define LOGIN_DIALOG_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
LOGIN_DIALOG_ASSERT(offsetof(ConnectionRequest, prompt) == 5 * sizeof(char*),
                    "ConnectionRequest: five text pointers, then prompt");
LOGIN_DIALOG_ASSERT(offsetof(ConnectionResult, server_id) == 12, "server_id");
LOGIN_DIALOG_ASSERT(offsetof(ConnectionResult, no_of_result_sets) == 48,
                    "ConnectionResult.no_of_result_sets");
LOGIN_DIALOG_ASSERT(offsetof(ConnectionResult, error) == 56,
                    "ConnectionResult.error");
LOGIN_DIALOG_ASSERT(offsetof(ConnectionResult, information) == 357,
                    "ConnectionResult.information");
LOGIN_DIALOG_ASSERT(sizeof(ConnectionResult) == 25360, "ConnectionResult");
LOGIN_DIALOG_ASSERT(offsetof(StatementRequest, sql_statement) == 4,
                    "StatementRequest.sql_statement");
LOGIN_DIALOG_ASSERT(sizeof(StatementRequest) == 2508, "StatementRequest");
LOGIN_DIALOG_ASSERT(offsetof(StatementResult, no_of_columns) == 36,
                    "StatementResult.no_of_columns");
LOGIN_DIALOG_ASSERT(offsetof(StatementResult, display_column) == 40,
                    "StatementResult.display_column");
LOGIN_DIALOG_ASSERT(offsetof(StatementResult, VEP_error_code) == 5644,
                    "StatementResult.VEP_error_code");
LOGIN_DIALOG_ASSERT(offsetof(StatementResult, error_text) == 5648,
                    "StatementResult.error_text");
LOGIN_DIALOG_ASSERT(offsetof(StatementResult, no_of_tags) == 6152,
                    "StatementResult.no_of_tags");
LOGIN_DIALOG_ASSERT(sizeof(StatementResult) == 6156, "StatementResult");
LOGIN_DIALOG_ASSERT(offsetof(CatalogPattern, column_pattern) == 33,
                    "CatalogPattern.column_pattern");
LOGIN_DIALOG_ASSERT(sizeof(CatalogPattern) == 68, "CatalogPattern");
LOGIN_DIALOG_ASSERT(offsetof(FetchResult, error) == 8, "FetchResult.error");
LOGIN_DIALOG_ASSERT(offsetof(FetchResult, information) == 309,
                    "FetchResult.information");
LOGIN_DIALOG_ASSERT(sizeof(FetchResult) == 25312, "FetchResult");
#undef LOGIN_DIALOG_ASSERT

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LOGIN_DIALOG_H_ */
