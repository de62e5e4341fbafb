#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are committed; run this again after changing it. Each seed is named after what
it holds. The programs for the json, dotted_path, mysql_interpolate, placeholders and
sql_composer targets use the stack language of fuzz/value_builder.h.
"""
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


# ---------------------------------------------------------------------------------------
# Cache payloads (MessagePack with Quendrix's ext types)

def ext_header(kind, size):
    if size < 256:
        return b"\xc7" + struct.pack(">B", size) + bytes([kind])
    if size < 65536:
        return b"\xc8" + struct.pack(">H", size) + bytes([kind])
    return b"\xc9" + struct.pack(">I", size) + bytes([kind])


def ext_layers(kind, count):
    """`count` ext values, each the whole payload of the one around it, around []."""
    headers, size = [], 1
    for _ in range(count):
        headers.append(ext_header(kind, size))
        size += len(headers[-1])
    return b"".join(reversed(headers)) + b"\x90"


def announced_counts(marker, count, levels=255, size=1 << 20):
    """`levels` nested array or map headers each announcing `count`, padded with nil."""
    data = (marker + struct.pack(">I", count)) * levels
    return data + b"\xc0" * (size - len(data))


CACHE_PAYLOAD = {
    "ext_tuple_layers_20000": ext_layers(1, 20000),
    "ext_set_layers_300": ext_layers(2, 300),
    "array_counts_255_levels_1MB": announced_counts(b"\xdd", 1000000),
    "map_counts_255_levels_1MB": announced_counts(b"\xdf", 500000),
    "map": b"\x82\xa1a\x01\x01\x92\xc3\xc0",
    "tuple": b"\xd5\x01\x91\x01",
    "set": b"\xc7\x03\x02\x92\x01\x02",
    "decimal": b"\xc7\x06\x03150E-2",
    "date": b"\xd6\x04\x07\xe8\x01\x1f",
    "datetime_with_offset": b"\xc7\x0c\x05\x00\x00\x00\x00\x00\x0f\x42\x40\xff\xff\xff\xff",
    "float_text_bytes": b"\x93\xcb\x3f\xf0\x00\x00\x00\x00\x00\x00\xa3abc\xc4\x01\xff",
}


# ---------------------------------------------------------------------------------------
# Date texts: text NUL format NUL frequency count

def date_input(text, fmt=None, freq=None, count=None):
    data = text.encode()
    if fmt is not None or freq is not None:
        data += b"\0" + (fmt or "").encode()
    if freq is not None:
        data += b"\0" + bytes([freq, count])
    return data


YEARLY, MONTHLY, DAILY = 0, 1, 3
DATE_TEXT = {
    "wide_year_field": date_input("2024-01-31", "[%5000Y]"),
    "wide_field_then_non_ascii": date_input("2024-01-31", "%5000Yé"),
    "unknown_non_ascii_directive": date_input("2024-01-31", "%5000é|%中"),
    "too_wide_field": date_input("2024-01-31", "%99999999999999999999d"),
    "yearly_from_2500_count_100": date_input("2500-01-01", "%Y", YEARLY, 100),
    "daily_at_2582_end": date_input("2582-12-30", "%F", DAILY, 5),
    "monthly_count_3": date_input("2024-01-31 08:05:09", "%Y-%m-%d %H:%M:%S", MONTHLY, 3),
    "fraction_and_offset": date_input("2024-01-31T08:05:09.123456+08:00", "%f %z %Z"),
    "digits_only": date_input("20240131080509"),
    "slashes": date_input("2024/1/31 8:05"),
    "time_only": date_input("8:05"),
    "natural_english": date_input("3 days ago"),
    "natural_chinese": date_input("5分钟前"),
    "all_zero": date_input("0000-00-00 00:00:00"),
}


# ---------------------------------------------------------------------------------------
# Value programs (fuzz/value_builder.h)

END = b"\xff"


def none():
    return b"\x00"


def small(n):
    return b"\x03" + bytes([n + 128])


def text(s):
    b = s.encode()
    return b"\x06" + bytes([len(b)]) + b


def decimal(s):
    return b"\x05" + bytes([len(s)]) + s.encode()


def floating(x):
    return b"\x04" + struct.pack(">d", x)


def lst(n):
    return b"\x08" + bytes([n])


def tup(n):
    return b"\x09" + bytes([n])


def st(n):
    return b"\x0a" + bytes([n])


def mp(n):
    return b"\x0b" + bytes([n])


def selfholding():
    return b"\x0c"


def nest(times, shift, maps=False):
    """`times` << `shift` lists (or maps) around the top value."""
    return b"\x0d" + bytes([times, shift | (8 if maps else 0)])


JSON = {
    "decimal_beyond_float_range": decimal("1E+400") + decimal("-1E+400") + lst(2),
    "non_finite_floats": floating(float("inf")) + floating(float("nan")) + lst(2),
    "list_holding_itself": small(1) + lst(1) + selfholding(),
    "map_holding_itself": mp(0) + selfholding(),
    "tuple_around_map_holding_itself": mp(0) + selfholding() + tup(1),
    "lists_64_deep": small(1) + nest(8, 3),
    "maps_64_deep": small(1) + nest(8, 3, maps=True),
    "mixed": text("中文") + text("key") + small(5) + st(1) + tup(1) + none() + lst(2) + mp(1),
    # Found by fuzzing: a list holding itself popped into a set that refuses it.
    "found_cycle_in_refused_set": b"\x00}\x05\x00\x0c\x00z\xadN\x0e\x0e\x0e",
}

DOTTED_PATH = {
    # arr, key, val, then the operations: get, getIgnoreCase, has, hasIgnoreCase, set,
    # setIgnoreCase, remove, removeIgnoreCase, update, dot, merge, mergeIgnoreCase
    "maps_64_deep_dot": small(1) + nest(8, 3, maps=True) + END + bytes([9, 10, 0, 2]),
    "map_holding_itself": mp(0) + selfholding() + text("self.self.x") + small(1) + END + bytes(range(12)),
    "nested_paths": text("a") + text("b") + small(1) + mp(1) + mp(1) + text("A.B") + small(2) + END
    + bytes([0, 1, 2, 3, 4, 5, 0, 8, 9, 10, 11, 6, 7]),
    "list_items": text("x") + text("X") + lst(2) + text("x") + text("y") + END + bytes(range(12)),
    # Found by fuzzing: a merge ignoring case of a list that holds itself failed after
    # copying it, and the copy was kept alive by its own cycle.
    # Found by fuzzing: forty updates that each add a list's own items to it, which asked
    # for 2^40 items (the target now stops once the list holds 4096).
    "found_list_doubled_by_its_own_items": bytes.fromhex("0b662e015d08000068fffeff0170fefbfa000068ff0e00087c0001b11cff2f1414141414141414141414141414141414141414141414141414ffffffffbfffffff0b410b"),
    "found_failed_merge_kept_its_self_holding_copy": bytes.fromhex(
        "78067c0001b11c2d81e3ffcfa000060101 02f7fbfeff604000b504eaff0b".replace(" ", "")),
    # Found by fuzzing: the printed form of maps 32640 deep (16 since nesting is
    # bounded), in the message of a failure.
    "found_deep_printed_form": b"\x03\x81\r\xff\xff\x8e\x8e\x8e\x8e\x8e\xff\xff\xbf\xff\x00\xff\x1b\x0b\xff\t\x06",
}


# ---------------------------------------------------------------------------------------
# MySQL interpolation: value program, flags, statement (fuzz_mysql_interpolate.cpp)

def boolean(b):
    return b"\x01" + bytes([1 if b else 0])


def integer(n):
    return b"\x02" + struct.pack(">q", n)


def date(y, m, d):
    return b"\x07" + struct.pack(">H", y) + bytes([m, d])


def datetime(micros):
    return b"\x0f" + struct.pack(">q", micros)


def copy():
    return b"\x0e"


PLAIN, NO_BACKSLASH_ESCAPES, NAMED, SINGLE = 0, 1, 2, 4


def as_bytes(*positions):
    """Flags bits that send the stack's texts at these positions as bytes."""
    return sum(1 << (3 + p) for p in positions)


def interpolation(program, flags, sql):
    return program + END + bytes([flags]) + sql.encode()


MARKED = text("\x01'") + text("a\\'\x01") + text("\x01\\") + text("\x01''\\\\'")
GBK_MARKED = text("乗'\x01") + text("\x01乗\\乗") + text("乗''\x01乗")
# Eleven values, one of each kind: none, bool, int, float, decimal, text, date, date-time,
# list, tuple, set.
EVERY_KIND = (none() + boolean(True) + integer(-(1 << 63)) + floating(0.1) + decimal("-1.50E-3")
              + text("x\x01'") + date(2024, 2, 29) + datetime(1_700_000_000_123_456)
              + small(1) + text("b\x01") + lst(2) + small(2) + small(3) + tup(2) + small(4) + st(1))
MYSQL_INTERPOLATE = {
    "marked_texts": interpolation(MARKED, PLAIN, "SELECT %s, %s, %s, %s"),
    "marked_texts_quotes_doubled": interpolation(MARKED, NO_BACKSLASH_ESCAPES, "SELECT %s, %s, %s, %s"),
    "marked_texts_named": interpolation(MARKED, NAMED, "SELECT %(3)s, %(0)s, %(0)s, %(1)s, %(2)s"),
    "marked_texts_as_bytes": interpolation(MARKED, as_bytes(0, 2), "SELECT %s, %s, %s, %s"),
    "every_kind": interpolation(EVERY_KIND, PLAIN, "INSERT INTO t VALUES (" + ", ".join(["%s"] * 11) + ")"),
    "every_kind_named": interpolation(EVERY_KIND, NAMED, "SELECT %(10)s, %(5)s, %(9)s, %(0)s"),
    "tuple_alone": interpolation(text("\x01'") + small(7) + tup(2), SINGLE, "SELECT %s"),
    "map_inside_list": interpolation(text("k") + small(1) + mp(1) + lst(1), PLAIN, "SELECT %s"),
    "list_holding_itself": interpolation(text("\x01") + lst(1) + selfholding(), PLAIN, "SELECT %s IN %s"),
    "lists_64_deep": interpolation(text("\x01'") + nest(8, 3), PLAIN, "SELECT %s"),
    "percent_sequences": interpolation(small(1), PLAIN, "SELECT '100%%', %s, %(a)s %d %"),
    "counts_off": interpolation(small(1) + small(2), PLAIN, "SELECT %s"),
    # In gbk 乗 is 0x81 0x5C: its second byte is a backslash, beside quotes and markers.
    "gbk_trail_backslash": interpolation(GBK_MARKED, PLAIN, "SELECT %s AS 乗, %s, %s"),
    "gbk_trail_backslash_quotes_doubled": interpolation(GBK_MARKED, NO_BACKSLASH_ESCAPES, "SELECT %s, %s, %s"),
    # Found by fuzzing: a named argument looked for in the text form of every key that is
    # not text, one of them a tuple sharing its items, whose text form took 19 seconds.
    "found_name_looked_for_in_a_shared_tuple_key": bytes.fromhex(
        "0600632f0604615c27464646464646467563733246464646464646464646460046723e00004646464646080203820346"
        "464646464646010603015c06b9a9be00000000000000a9a92ca9a9a9a9a90003c9c9c9c9a9a9a9a9a9a9a9a9a9a90000"
        "0009a9eea9eeeeeea9eeeeee84eea9a9a9a9a9a9a9a9eeeefeeeeeeeeeeeeeee7a7a7a2ca9a9a9a9a9d7a9a9a9a90400"
        "000000000000a9a9a9000000095fee03c9c9c9c9a9a9a9a9a9a9a9a9a9a900000009a9eea9eeeeeea9eeeeee84eea9a9"
        "00632f0604615c27464646464646467563733246464646464646464646460046723e0000464646464608020382034646"
        "4646464646010603015c06b9a9be00000000000000a9a92ca9a9a9a9a90003c9c9c9c9a9a9a9a9a9a9a9a9a9a9000000"
        "09a9eea9eeeeeea9eeeeee84eea9a9a9a9a9a9a9a9eeeefeeeeeeeeeeeeeee7a7a7a2ca9a9a9a9a9d7a9a9a9a9040000"
        "0000000000a9a9a9000000095fee03c9c9c9c9a9a9a9a9a9a9a9a9a9a900000009a9eea9eeeeeea9eeeeee84eea9a9a9"
        "a9a9a9a9a9eeeefeeeeeeeeeeeeea9eeee242528302973250000002b2c20a9a9a9a9a9a9eeeefeeeeeeeeeeeeea9eeee"
        "242528302973250000002b2c20ffffffff252831297325fbff002a"),
    # Found by fuzzing: a map keyed by a tuple that shares its items, doubled over and over,
    # whose hashing never ended (such tuples are no longer made).
    "found_key_tuple_sharing_its_items": bytes.fromhex(
        "060063013f04615c27464646464646467563733246464646464646464646460046723e00004646464646080203820346"
        "464646464646010603015c4e385175656e64726978313056616c7565a9a90003c9c9c9c9a9a9a9a9a9a9a9a9a9a90000"
        "0009a9eea9eeeeeea9eeeeee84eea9a9a9a9a9a9a9a9eeeefeeeeeeeeeeeeeee7a7a7a2ca9a9a9a9a9d7a9a9a9a90400"
        "000000000000a9a9a9000000095fee03c9c9c9c9a9a9a9a9a9a9a9a9a9a900000009a9eea9eeeeeea9eeee84eea9a9ee"
        "00632f060461a9a900000009a9eea9eeeeeea9eeeeee84eea9a9a9a9a9a9a9a9eeeefeeeeeeeeeeeeeee7a7a7a2ca9a9"
        "a9b2a9d7a9a9a9a90400000000000000a9a9a9000000095fee03c9c9c9c9a9a9a9a9a9a9a9a9a9a900000009a9eea9ee"
        "eeeea9eeeeee84eea9a9a9a9a9a9a9a9eeeefeeeeeeeeeeeeea9eeee24eeee7a7a7a2ca9a9a9b2a9d7a9a9a9a9040000"
        "0000000000a9a9a9000000095fee03c9c9c9c9a9a9a9a9a9a9a9a9a9a900000009a9eea9eeeeeea9eeeeee84eea9a9a9"
        "a9a9a9a9a9eeeefeeeeeeeeeeeeea9eeee242528302973250000002b2c202ba9a9a9a9a9eeeefeeeeeeeeea9a9a9a9d7"
        "a9a9a9a90400000000000000a9a9a90000252832297325fbff002a"),
    # Lists that share their items: 2^40 of them, in 130 bytes.
    "shared_items_doubled_40_times": interpolation(text("\x01") + (copy() + lst(2)) * 40, PLAIN, "SELECT %s"),
}


# Placeholders: a shape byte (0 list, 1 tuple, 2 map of pairs, 3 the top value; + 4: texts
# starting with "b" stand for bytes), the values, END, then the SQL text.

def bind_input(shape, values, sql):
    return bytes([shape]) + values + END + sql.encode()


PLACEHOLDERS = {
    "positional": bind_input(0, text("it's \"x\" \\ \n") + small(5) + none() + floating(-1.5),
                             "SELECT * FROM t WHERE a = ? AND b = ? AND c = ? AND d = ?"),
    "positional_percent": bind_input(1, text("50%") + small(1), "SELECT '%%', ? LIKE '%s' FROM t WHERE x = ?"),
    "positional_in_literals_and_comments": bind_input(0, text("'") + text("\"") + text("*/") + text("\n"),
                                                      "SELECT '?', ? -- ?\n /* ? */ # ?\n"),
    "too_few_values": bind_input(0, small(1), "? ? ?"),
    "named": bind_input(2, text("id") + small(7) + text("name") + text("O'Brien") + text("id2") + text(":id"),
                        "UPDATE t SET name = :name WHERE id = :id OR id = :id2 OR x = ':id'"),
    "named_odd_names": bind_input(2, text("a-b") + small(1) + text("a") + small(2) + text("a-b-c") + small(3)
                                  + small(9) + text("nine"),
                                  ":a-b-c :a-b :a :a-bx :9 :: :"),
    "bytes_then_text": bind_input(4, text("bit's \"q\"") + text("after"), "VALUES (?, ?)"),
    "mysql_map_and_set": bind_input(3, text("x") + text("y") + st(2), "SELECT :x, ?"),
    # Found by fuzzing: a list holding itself 16 times, which the marking copied without
    # end (the target now stops copying at a budget).
    "found_marking_a_list_holding_itself": b"\x00\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1"
    b"\xe1\xe1\xe1\xe1\xe1\xe1\xe1\x06\x07?'\x01\x00\x0c\x01\"\x06\x02*/\x06\x01\xffS\x00"
    b"\x00\x00\x01\x00\x06\x0cit's \"x\" \\$\n\x03\x85\x00\x04M t WHER]\x08\x00\xec\xec"
    b"\xec\xec\xec\xec\xec\xec\xec\xec\xec\xec\xec\xec\xec\xec\x00\x00\x00\x00",
    # Found by fuzzing: a list's text form left a quote open, so the next value's text
    # stood outside its literal.
    "found_list_left_a_quote_open": bind_input(0, text("it's") + lst(1) + text("x"), "? ?"),
}

SQL_COMPOSER = {
    # The bottom value is the prefix; then table, name, alias, field, select, parseTable,
    # parseKey, parseField, each with the next stack value.
    "tables_names_aliases": text("qx_") + text("user u, db.orders") + text("order") + text("user") + text("u")
    + mp(1) + text("id, name") + END + bytes([1, 0, 1, 2, 3, 4]),
    "hostile_keys": text("") + text("a`b") + text("a.b.") + text(" x\ty ") + text("count(*)") + text("(SELECT 1)")
    + small(-5) + none() + END + bytes([6, 6, 6, 6, 6, 6, 6, 6, 6, 0, 0, 4]),
    "raw_subquery_and_repeats": text("") + text("(SELECT 1) t") + text("User") + text("user") + text("USER")
    + END + bytes([1, 0, 0, 0, 4, 5]),
    "self_holding_table_list": text("p_") + text("t") + lst(1) + selfholding() + END + bytes([1, 0, 2, 5, 4]),
    "deep_alias_map": text("") + text("a") + small(1) + nest(125, 3, maps=True) + END + bytes([1, 2, 0, 4]),
    # Literals of a call: commas, quotes of every kind, a backslash before the closing
    # quote (read differently by MySQL and SQLite), a repeat, numbers; then field and select.
    "call_of_literals": text("") + text("n, a") + text("-") + text("-") + small(1) + small(3)
    + text("it's, \"q\", `b`") + text("a\\") + text(") (") + END + bytes([3, 4]),
    # Found by fuzzing: a key holding a backtick comes back as it is (the check was wrong).
    "found_backtick_key_kept": b"\x06\x00\x06\x03\t`b\x00\x10\x08\x01\x0c\xff\xff\x00\x01\x04\x04\x06\x04a.b."
    b"\x06\x05\x08\x01\x0c\xff\xff\x00\x01\x04\x04\x06\x04a.b.\x06\x05)\x00\x00\x02p_\x06\xff\x95_L",
    # Found by fuzzing: "name alias" longer than a string keeps in place, whose alias was
    # read after the name had replaced the text it lay in.
    "found_alias_read_after_its_text_was_freed": b"\x06\x03q@_\x06\x11us\x06\x08\x01\x00\x00\x00\x00\x00\x00\x00 \x1fame"
    b"\xff\x0f\x00\x01\x02\x03\x04",
    # Found by fuzzing: a prefix map given as the alias map too, so each alias() wrote the
    # prefix's printed form into the prefix: it doubled every step (now stopped at 64 KiB).
    "found_prefix_printed_into_itself": b"\x00\xfd\r}\x00\xff\x06\x8a\x0b\xff\x01\x06\x00\xff\x01ELa.a.b\xca\x06{\x00"
    b"\x03\x07\x8a\x0b\xff\x01\x06\x00.b\xca\x06{\x00\x02\x00" + b"\xda" * 19 + b"\x04",
    # Found by fuzzing: a table list holding itself, copied while its repeats were dropped.
    "found_self_holding_entry_copied": b"\x06\x00\x06\x03a`b\x00\x10\x08\x01\x0c\xff\x01\x00\xff\x04\x04\x06\x04a.b."
    b"\x06\x05 x\ty \x06\x08\x04\x02p_\x06\xff\x95\x08\x02mcount(*)\x06\n(SE_L",
}


# Read classifier: a flags byte (1: no backslash escapes, 2: ANSI quotes), then the SQL.

def statement(flags, sql):
    return bytes([flags]) + (sql if isinstance(sql, bytes) else sql.encode())


NO_ESCAPES, ANSI_QUOTES, LATIN1, UNKNOWN_ESCAPES = 1, 2, 4, 8
STATEMENT_KIND = {
    "plain_reads": statement(0, "WITH x AS (SELECT id FROM t) SELECT count(*) AS n FROM x -- done\n;"),
    "explain_and_show": statement(0, "  /* c */ EXPLAIN SELECT 'FOR UPDATE', `into` FROM t # x\n"),
    "executable_comments": statement(0, "SELECT * FROM t FOR /*!*/ UPDATE /*M!100000 LOCK IN SHARE MODE */"),
    "locking_with_body": statement(0, "WITH x AS (SELECT * FROM t FOR UPDATE) SELECT * FROM x"),
    "into_variable": statement(0, "SELECT v INTO @n FROM t WHERE 1.5INTO @m AND \\NINTO @k AND @a := 1"),
    "second_statement": statement(0, "SELECT 1 AS one; DELETE FROM t WHERE id = 3"),
    "locks_and_sequences": statement(0, "SELECT GET_LOCK('job', 0), `RELEASE_LOCK`(x), NEXT /* */ VALUE FOR s"),
    "no_backslash_escapes": statement(NO_ESCAPES, "SELECT * FROM t WHERE 'C:\\' <> '' FOR UPDATE /* it's locked */"),
    "ansi_quotes": statement(ANSI_QUOTES, 'SELECT id AS "x\\" FROM t FOR UPDATE -- "'),
    # Found by fuzzing: "\\N" is NULL, a value between LOCK and IN, not a blank (the check
    # was wrong).
    "found_null_between_lock_and_in": statement(0, "SELECT 1 FROM t LOCK \\NIN SHARE MODE"),
    "numbers_into_keywords": statement(
        0, "SELECT id FROM t WHERE id = 1.e0FOR UPDATE OR 1.E0LOCK IN SHARE MODE OR 1e5INTO OR .5e3INTO"),
    "number_forms": statement(0, "SELECT 1.5, .5e3, 1e+5x, 1e, 0x1F, 0x1g, 0b101, 0X1, 1..2, t.1e0FOR, `t`.1e0 FROM t"),
    "latin1_blanks": statement(
        LATIN1, b"SELECT caf\xe9 FROM t WHERE id = 1 FOR\xa0UPDATE LOCK\xa0IN \xab --\xa0'\nx -- '"),
    "session_state": statement(
        0, "SELECT LAST_INSERT_ID(), FOUND_ROWS(), ROW_COUNT(), @v, @@x, LASTVAL(s), PREVIOUS VALUE FOR s"),
    "show_diagnostics": statement(0, "SHOW COUNT(*) WARNINGS"),
    "dash_comment_after_control": statement(0, b"SELECT 1 --\x7f'\nFOR UPDATE -- '"),
    "writes_and_control": statement(0, "/* c */ INSERT INTO t VALUES (1); BEGIN NOT ATOMIC SELECT 1; END"),
    "charset_changes": statement(
        UNKNOWN_ESCAPES,
        "SET @a = (1, 2), GLOBAL x = 1, @@session.character_set_client := utf8mb4, NAMES 'utf8mb4' COLLATE "
        "utf8mb4_bin; /*!40101 SET CHARACTER SET latin1 */; SET STATEMENT a = 1 FOR SET collation_connection = x"),
    "session_information": statement(
        0, "SELECT DATABASE(), `user` (), schema, CONNECTION_ID(), CURRENT_ROLE FROM information_schema.PROFILING"),
    "show_session_state": statement(0, "SHOW GLOBAL /* c */ VARIABLES LIKE 'x'"),
    "diagnostics_read": statement(0, "SELECT FOUND_ROWS(), `ROW_COUNT`() FROM t -- SHOW WARNINGS"),
    "get_diagnostics": statement(0, "GET CURRENT DIAGNOSTICS @n = NUMBER, @`r` /* c */ = ROW_COUNT"),
    "session_changes": statement(0, "/*!40101 SET NAMES utf8 */; CREATE TEMPORARY TABLE t (a INT)"),
    "leaves_session_alone": statement(0, "(SELECT 1) UNION (SELECT 'TEMPORARY;') /*! FOR UPDATE */;"),
    "temporary_in_executable_comment": statement(ANSI_QUOTES, 'CREATE /*!32312 TEMPORARY*/ TABLE "t" (a INT)'),
    "versioned_temporary": statement(0, "CREATE /*!50000TEMPORARY*/ TABLE t (a INT) /*M!100000 SELECT 1 */"),
    "versioned_read": statement(0, "/*M!100100SELECT 1 AS n, 'x' */"),
    "doubtful_versions": statement(
        0, "/*!99999 SELECT 1, */ CREATE TABLE t (a INT /*!80023 INVISIBLE */) /*!110000 ' */ -- '\n/*m!50000 x */"),
    "names_that_start_statements": statement(
        UNKNOWN_ESCAPES,
        "UPDATE people AS do SET names = 'z'; CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN "
        "SET NEW.charset = 'x'; IF 1 THEN SET NAMES utf8mb4; END IF; END; lbl: LOOP SET @a = 1; END LOOP"),
    "doubtful_charset_change": statement(0, "SELECT 2 /*!100000 ; */ /*!999999 x */ SET /*!99999 @a = */ NAMES latin1"),
    "transaction_control": statement(0, "BEGIN; SET TRANSACTION READ ONLY; SAVEPOINT `a;b`; COMMIT; INSERT INTO t VALUES (1)"),
    "set_transaction": statement(NO_ESCAPES, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; XA START 'a\\'; ROLLBACK"),
}


def write(target, seeds):
    directory = ROOT / target
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


if __name__ == "__main__":
    write("cache_payload", CACHE_PAYLOAD)
    write("date_text", DATE_TEXT)
    write("json", JSON)
    write("dotted_path", DOTTED_PATH)
    write("mysql_interpolate", MYSQL_INTERPOLATE)
    write("placeholders", PLACEHOLDERS)
    write("sql_composer", SQL_COMPOSER)
    write("statement_kind", STATEMENT_KIND)
