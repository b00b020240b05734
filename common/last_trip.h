// The mark of a result's last fetch trip (docs/information_format.md,
// "SQLFetch replies"): a client that sets its session's last_trip to marked
// learns from the trip that holds a result's last rows that nothing follows,
// and need not ask for the empty trip after it. The mark is the trip's
// `error` with `native_error_code` 0; a client that has not asked for it
// never gets it, so a reader that knows nothing of it reads the trips as it
// always did, until a trip without rows.
#ifndef LM_COMMON_LAST_TRIP_H_
#define LM_COMMON_LAST_TRIP_H_

#include <cstdint>
#include <string_view>

namespace lm::rowtext {

// The `error` of a marked last trip.
inline constexpr std::string_view kLastTripMark = "@@DOZOD-LAST";

// The setting statement that asks for the mark, and the one that stops it.
inline constexpr std::string_view kMarkLastTrip =
    "@@DOZOD-SET last_trip=marked";

// Whether a trip's code and error are the mark: the trip holds the result's
// last rows and no error.
inline bool IsLastTripMark(int32_t native_error_code, std::string_view error) {
  return native_error_code == 0 && error == kLastTripMark;
}

}  // namespace lm::rowtext

#endif  // LM_COMMON_LAST_TRIP_H_
