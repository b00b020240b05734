// The fields of a statement's implicit descriptors (SQLSetDescField,
// SQLGetDescField), read from and written to what the statement keeps:
//
// - the application row descriptor (ARD): record n is column n's binding
//   (SQLBindCol), the header the rowset attributes;
// - the application parameter descriptor (APD): record n is parameter n's
//   buffers (SQLBindParameter), the header the parameter array attributes;
// - the implementation row descriptor (IRD), read only: record n is result
//   column n as SQLColAttribute describes it;
// - the implementation parameter descriptor (IPD): record n is what
//   SQLBindParameter said parameter n is (its SQL type, size, digits).
//
// So an application may set SQL_DESC_PRECISION and SQL_DESC_SCALE of an
// SQL_C_NUMERIC column or parameter, which SQLBindCol and SQLBindParameter
// cannot (ODBC: set SQL_DESC_TYPE, then the precision and scale, then
// SQL_DESC_DATA_PTR). A binding keeps one pointer for both the indicator and
// the octet length (SQLBindCol and SQLBindParameter bind them together):
// SQL_DESC_INDICATOR_PTR and SQL_DESC_OCTET_LENGTH_PTR set and give it.
#ifndef LM_DRIVER_DESCRIPTORS_H_
#define LM_DRIVER_DESCRIPTORS_H_

#include "driver/statement.h"

namespace lm::driver {

// value is the field's value (an integer field's value itself, cast),
// length its length in bytes for a text (no text field can be set).
SQLRETURN SetDescField(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                       SQLPOINTER value);
SQLRETURN GetDescField(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                       AttrValue* out);

// SQLGetStmtAttr's answer for the four descriptor attributes; false for
// another attribute.
bool DescriptorAttr(Statement* stmt, SQLINTEGER attribute, AttrValue* out);
// SQLSetStmtAttr of an application descriptor: the statement's own
// implicit one (or null, which means it) is taken; an explicit descriptor
// is refused, as no such handle can be made (HY024); the implementation
// descriptors cannot be set (HY017).
SQLRETURN SetDescriptorAttr(Statement* stmt, SQLINTEGER attribute,
                            SQLPOINTER value);

}  // namespace lm::driver

#endif  // LM_DRIVER_DESCRIPTORS_H_
