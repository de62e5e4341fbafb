// Result columns of a MySQL statement converted to Values: each column's MySQL type picks a
// Value kind once per result, and the rows are read as maps (keys made once per result,
// rows.h). Internal to the client layer.
//
// Integers become int (a BIGINT UNSIGNED above the int64 range a decimal), DECIMAL decimal,
// FLOAT and DOUBLE float, DATE a date and DATETIME/TIMESTAMP a date-time (a zero date, or
// any value no such kind holds, stays text), binary strings, BLOBs, BIT and GEOMETRY bytes,
// NULL none, and every other type text.
#pragma once

#include <mysql.h>

#include "Quendrix/core/value.h"

namespace Quendrix::detail::mysql {

class SessionText;

// Reads every row of `res` onto the end of `rows`, each a map from column name to Value in
// column order (a name two columns share keeps the first one's place and the last one's
// value, none included). Text (names too) is in the session's character set: UTF-8, or
// what `text` converts. Text that is not valid in it raises EncodingError, naming the
// column when it is a value, and so does a text column the server sends in another set
// (the session's character sets were changed). Stops where the result breaks off
// (mysql_errno then tells).
void readRows(MYSQL_RES* res, List& rows, SessionText* text = nullptr);

}  // namespace Quendrix::detail::mysql
