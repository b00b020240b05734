// SQLGetDiagRec and SQLGetDiagField: a handle's diagnostic records as the
// application reads them, field by field.
//
// The header fields (SQL_DIAG_NUMBER, the row counts, the dynamic function)
// describe the handle's last call; the record fields one record, numbered
// from 1. Reading never changes the records and never adds one: a text cut
// to fit is reported by SQL_SUCCESS_WITH_INFO alone. Texts are written in
// the caller's unit (wide: UTF-16); SQLGetDiagField counts them in bytes.
// Not thread-safe; the entry points serialise.
#ifndef LM_DRIVER_GET_DIAG_H_
#define LM_DRIVER_GET_DIAG_H_

#include "driver/handles.h"

namespace lm::driver {

// Record `record` of h: its SQLSTATE into sqlstate (six units, when not
// null), its native code into *native and its message into message (of
// `capacity` units, whole length in *length). SQL_ERROR for a record number
// below 1, SQL_NO_DATA past the last record.
SQLRETURN GetDiagRec(Handle* h, SQLSMALLINT record, SQLPOINTER sqlstate,
                     SQLINTEGER* native, SQLPOINTER message,
                     SQLSMALLINT capacity, SQLSMALLINT* length, bool wide);

// One field of h (a handle of kind `type`): a header field, or a field of
// record `record`, written into info (`capacity` bytes). SQL_ERROR for a
// field the handle's kind does not have or an unknown one, SQL_NO_DATA
// past the last record.
SQLRETURN GetDiagField(SQLSMALLINT type, Handle* h, SQLSMALLINT record,
                       SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT capacity,
                       SQLSMALLINT* length, bool wide);

}  // namespace lm::driver

#endif  // LM_DRIVER_GET_DIAG_H_
