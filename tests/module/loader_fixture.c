/* A shared object that has six of the module's seven names and lacks
 * ORVA_SQLTables, for the loader's error path. Only the names matter: the
 * loader finds them and nothing calls them. */
char ORVA_SQLDriverConnect, ORVA_SQLDisconnect, ORVA_SQLPrepare,
    ORVA_SQLExecute, ORVA_SQLFetch, ORVA_SQLColumns;
