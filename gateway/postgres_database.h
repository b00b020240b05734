// The PostgreSQL engine behind the Database interface, on libpq: every
// Connection is a server connection of its own, opened with the configured
// connection string (a conninfo text or `service=NAME`; the password, if
// the server asks for one, comes from the libpq password file, never from
// the configuration), with client encoding UTF8 and the output settings the
// row text relies on. Statements are server-side prepared statements; a
// query's rows are read into memory when it runs and handed out trip by
// trip.
#ifndef LM_GATEWAY_POSTGRES_DATABASE_H_
#define LM_GATEWAY_POSTGRES_DATABASE_H_

#include <memory>
#include <string>

#include "gateway/database.h"

namespace lm::gateway {

// The PostgreSQL database of config in *database. A failure, with *database
// null, when the connection string cannot be parsed or holds a password.
Status MakePostgresDatabase(const DatabaseConfig& config,
                            std::unique_ptr<Database>* database);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_POSTGRES_DATABASE_H_
