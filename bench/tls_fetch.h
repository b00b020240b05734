// The TLS rows of module_bench: ORVA_SQLFetch of one full trip (25,000
// bytes of rows) from the reference gateway on SQLite, once over plain IIOP
// and once over IIOP over TLS, so that the two rows side by side show what
// TLS costs per fetch. The gateway answers a repeated trip from the reply it
// keeps, so the figures are the module's and the transport's, not the
// database's.
#ifndef LM_BENCH_TLS_FETCH_H_
#define LM_BENCH_TLS_FETCH_H_

#include <benchmark/benchmark.h>

#include "bench/bench_session.h"

namespace lm::bench {

// Registers Tls/ORVA_SQLFetch/iiop and Tls/ORVA_SQLFetch/ssliop. Each run
// disconnects session (its next benchmark connects it again), connects the
// module to one of two reference gateways (started at the first run, with a
// throw-away CA and certificate for the TLS one) and leaves it connected
// there.
void RegisterTlsFetch(BenchSession* session);

}  // namespace lm::bench

#endif  // LM_BENCH_TLS_FETCH_H_
