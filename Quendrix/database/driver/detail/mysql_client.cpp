#include "Quendrix/database/driver/mysql_client.h"

#include <dlfcn.h>
#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

#include "Quendrix/core/handle.h"
#include "Quendrix/core/rows.h"

namespace Quendrix::detail::mysql {

namespace {

// Connector/C is opened with dlopen when first needed, so a program (or the mysql_link
// plug-in) loads without it and reports its absence instead of failing to load.
constexpr const char* kClientLibrary = "libmariadb.so.3";

#define QUENDRIX_MYSQL_API(X)                                                                 \
    X(mysql_server_init) X(mysql_init) X(mysql_close) X(mysql_optionsv) X(mysql_real_connect) \
    X(mysql_ssl_set) X(mysql_autocommit) X(mysql_real_query) X(mysql_error) X(mysql_errno)     \
    X(mysql_sqlstate) X(mysql_field_count) X(mysql_affected_rows) X(mysql_insert_id)           \
    X(mysql_use_result) X(mysql_num_fields) X(mysql_fetch_fields) X(mysql_fetch_row)           \
    X(mysql_fetch_lengths) X(mysql_free_result) X(mysql_more_results) X(mysql_next_result)     \
    X(mysql_real_escape_string) X(mysql_commit) X(mysql_rollback) X(mysql_ping)                \
    X(mysql_thread_id) X(mysql_get_server_info) X(mysql_get_host_info) X(mariadb_get_infov)   \
    X(mysql_get_socket)

// The functions of Connector/C this client calls, by their own names.
struct Api {
#define QUENDRIX_MYSQL_MEMBER(name) decltype(&::name) name = nullptr;
    QUENDRIX_MYSQL_API(QUENDRIX_MYSQL_MEMBER)
#undef QUENDRIX_MYSQL_MEMBER
};

bool isNotFound(const std::string& message) {
    return message.find("No such file or directory") != std::string::npos ||
           message.find("cannot open shared object file") != std::string::npos;
}

// Fills `api` from the library `soname`. Returns the loader's message when no such file
// exists; raises ImportError for any other failure.
std::optional<std::string> openLibrary(const char* soname, Api& api, bool keep) {
    UniqueLibrary library(::dlopen(soname, RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* why = ::dlerror();
        std::string message = why ? why : soname;
        if (isNotFound(message)) return message;
        throw ImportError("cannot load the MySQL client library: " + message);
    }
#define QUENDRIX_MYSQL_BIND(name)                                                          \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(library.get(), #name));         \
    if (!api.name) throw ImportError(std::string("the MySQL client library ") + soname + " has no " + #name);
    QUENDRIX_MYSQL_API(QUENDRIX_MYSQL_BIND)
#undef QUENDRIX_MYSQL_BIND
    // The client's library stays loaded for the life of the process.
    if (keep) (void)library.release();
    return std::nullopt;
}

struct ClientLibrary {
    Api api;
    std::optional<std::string> missing;  // why it is not there
    std::exception_ptr failure;          // another failure to load it
};

const ClientLibrary& clientLibrary() {
    static const ClientLibrary lib = [] {
        ClientLibrary l;
        try {
            l.missing = openLibrary(kClientLibrary, l.api, true);
            if (!l.missing && l.api.mysql_server_init(0, nullptr, nullptr) != 0)
                l.failure = std::make_exception_ptr(ImportError("MariaDB Connector/C could not be initialised"));
        } catch (...) {
            l.failure = std::current_exception();
        }
        return l;
    }();
    return lib;
}

// The client's functions; ImportError when Connector/C is not there.
const Api& api() {
    const ClientLibrary& lib = clientLibrary();
    if (lib.failure) std::rethrow_exception(lib.failure);
    if (lib.missing)
        throw ImportError("the MySQL client library (MariaDB Connector/C, " + std::string(kClientLibrary) +
                          ") is not installed: " + *lib.missing);
    return lib.api;
}

struct ResultTraits {
    using type = MYSQL_RES*;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type r) noexcept { api().mysql_free_result(r); }
};
struct MysqlTraits {
    using type = MYSQL*;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type m) noexcept { api().mysql_close(m); }
};
using ResultHandle = UniqueHandle<ResultTraits>;
using MysqlHandle = UniqueHandle<MysqlTraits>;

// Literals nest (a list of lists) only this deep, so a list that holds itself fails
// cleanly instead of recursing without end.
constexpr int kMaxLiteralDepth = 64;
// A decimal whose exponent is beyond this (in either direction) is written in E notation
// rather than as a plain number of that many digits: no DECIMAL column holds it anyway.
constexpr int kMaxPlainExponent = 100;
// Binary character set number: such strings are bytes, not text.
constexpr unsigned kBinaryCharset = 63;

class DictCursorClass final : public Object {
public:
    std::string typeName() const override { return "type"; }
    std::string repr() const override { return "<class 'Quendrix.database.driver.mysql_client.DictCursor'>"; }
};

// The session's last error, for `statement` (the text before its values were filled in).
// A session the server has ended, or whose connection broke, is a ConnectionLostError.
std::exception_ptr errorOf(MYSQL* m, std::string_view statement) {
    const Api& a = api();
    const unsigned int code = a.mysql_errno(m);
    std::string message = a.mysql_error(m), sqlstate = a.mysql_sqlstate(m);
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED)
        return std::make_exception_ptr(ConnectionLostError(message, static_cast<int>(code), std::move(sqlstate),
                                                           std::string(statement)));
    return std::make_exception_ptr(
        DatabaseError(message, static_cast<int>(code), std::move(sqlstate), std::string(statement)));
}

[[noreturn]] void raiseFrom(MYSQL* m, std::string_view statement) { std::rethrow_exception(errorOf(m, statement)); }

// ---- options ------------------------------------------------------------------------

std::string optionText(std::string_view name, const Value& v) {
    if (!v.isText())
        throw TypeError("connection option '" + std::string(name) + "' must be text, got " + v.typeName());
    return v.asText();
}

std::optional<std::string> optionalText(std::string_view name, const Value& v) {
    if (v.isNone()) return std::nullopt;
    return optionText(name, v);
}

std::optional<std::int64_t> optionalInt(std::string_view name, const Value& v) {
    if (v.isNone()) return std::nullopt;
    if (!v.isInt() && !v.isBool())
        throw TypeError("connection option '" + std::string(name) + "' must be an integer, got " + v.typeName());
    return v.asInt();
}

unsigned int seconds(std::string_view name, std::int64_t v) {
    if (v < 0 || v > 365 * 86400)
        throw ValueError("connection option '" + std::string(name) + "' is out of range: " + std::to_string(v));
    return static_cast<unsigned int>(v);
}

void unsupported(std::string_view name, const Value& v, std::string_view why) {
    if (v.truth())
        throw ValueError("connection option '" + std::string(name) + "' is not supported: " + std::string(why));
}

struct Settings {
    std::optional<std::string> user, password, passwd, host, database, db, socket, charset, sqlMode,
        initCommand, readDefaultFile, readDefaultGroup, bindAddress, programName, serverPublicKey;
    std::optional<std::string> sslCa, sslCert, sslKey, sslCapath, sslCipher;
    unsigned int port = 0;
    unsigned long clientFlag = 0;
    std::optional<unsigned int> connectTimeout, readTimeout, writeTimeout;
    std::optional<unsigned long> maxAllowedPacket;
    bool autocommit = true;
    bool localInfile = false;
    bool compress = false;
    bool sslDisabled = false;
    bool sslVerify = false;
    bool ssl = false;
};

void readSsl(Settings& s, const Value& v) {
    if (v.isNone()) return;
    if (!v.isMap()) throw TypeError("connection option 'ssl' must be a map, got " + v.typeName());
    for (const auto& [key, value] : v.asMap()) {
        const std::string k = key.str();
        if (k == "ca") s.sslCa = optionalText("ssl.ca", value);
        else if (k == "cert") s.sslCert = optionalText("ssl.cert", value);
        else if (k == "key") s.sslKey = optionalText("ssl.key", value);
        else if (k == "capath") s.sslCapath = optionalText("ssl.capath", value);
        else if (k == "cipher") s.sslCipher = optionalText("ssl.cipher", value);
        else if (k == "check_hostname") s.sslVerify = s.sslVerify || value.truth();
        else throw ValueError("connection option 'ssl' has an unknown entry '" + k + "'");
    }
    s.ssl = true;
}

Settings readSettings(const Map& options) {
    Settings s;
    for (const auto& [key, v] : options) {
        if (!key.isText()) throw TypeError("connection option names must be text, got " + key.typeName());
        const std::string& k = key.asText();
        if (k == "user") s.user = optionalText(k, v);
        else if (k == "password") s.password = optionalText(k, v);
        else if (k == "passwd") s.passwd = optionalText(k, v);
        else if (k == "host") s.host = optionalText(k, v);
        else if (k == "database") s.database = optionalText(k, v);
        else if (k == "db") s.db = optionalText(k, v);
        else if (k == "unix_socket") s.socket = optionalText(k, v);
        else if (k == "port") {
            auto p = optionalInt(k, v);
            if (p && (*p < 0 || *p > 65535)) throw ValueError("connection option 'port' is out of range: " + v.str());
            s.port = p ? static_cast<unsigned int>(*p) : 0;
        } else if (k == "charset") s.charset = optionalText(k, v);
        else if (k == "sql_mode") s.sqlMode = optionalText(k, v);
        else if (k == "read_default_file") s.readDefaultFile = optionalText(k, v);
        else if (k == "conv") unsupported(k, v, "column types map to fixed value kinds");
        else if (k == "use_unicode") {
            if (!v.isNone() && !v.truth())
                throw ValueError("connection option 'use_unicode' is not supported off: text columns are read as text");
        } else if (k == "client_flag") {
            auto f = optionalInt(k, v);
            if (f && *f < 0) throw ValueError("connection option 'client_flag' is out of range: " + v.str());
            s.clientFlag = f ? static_cast<unsigned long>(*f) : 0;
        } else if (k == "cursorclass") {
            if (!v.isNone() && !v.sameObject(dictCursorClass()))
                throw TypeError("connection option 'cursorclass' must be the dictionary cursor class, got " +
                                v.typeName());
        } else if (k == "init_command") s.initCommand = optionalText(k, v);
        else if (k == "connect_timeout") {
            if (auto t = optionalInt(k, v)) s.connectTimeout = seconds(k, *t);
        } else if (k == "read_default_group") s.readDefaultGroup = optionalText(k, v);
        else if (k == "autocommit") s.autocommit = v.isNone() || v.truth();
        else if (k == "local_infile") s.localInfile = v.truth();
        else if (k == "max_allowed_packet") {
            if (auto n = optionalInt(k, v)) {
                if (*n < 1024 || *n > (std::int64_t{1} << 30))
                    throw ValueError("connection option 'max_allowed_packet' is out of range: " + v.str());
                s.maxAllowedPacket = static_cast<unsigned long>(*n);
            }
        } else if (k == "defer_connect") unsupported(k, v, "a connection opens when it is made");
        else if (k == "auth_plugin_map") unsupported(k, v, "authentication plug-ins are Connector/C's own");
        else if (k == "read_timeout") {
            if (auto t = optionalInt(k, v)) s.readTimeout = seconds(k, *t);
        } else if (k == "write_timeout") {
            if (auto t = optionalInt(k, v)) s.writeTimeout = seconds(k, *t);
        } else if (k == "bind_address") s.bindAddress = optionalText(k, v);
        else if (k == "binary_prefix") {
            // Bytes are always written as binary hexadecimal literals; nothing to set.
        } else if (k == "program_name") s.programName = optionalText(k, v);
        else if (k == "server_public_key") s.serverPublicKey = optionalText(k, v);
        else if (k == "ssl") readSsl(s, v);
        else if (k == "ssl_ca") { s.sslCa = optionalText(k, v); s.ssl = s.ssl || s.sslCa; }
        else if (k == "ssl_cert") { s.sslCert = optionalText(k, v); s.ssl = s.ssl || s.sslCert; }
        else if (k == "ssl_key") { s.sslKey = optionalText(k, v); s.ssl = s.ssl || s.sslKey; }
        else if (k == "ssl_disabled") s.sslDisabled = v.truth();
        else if (k == "ssl_verify_cert" || k == "ssl_verify_identity") s.sslVerify = s.sslVerify || v.truth();
        else if (k == "compress") s.compress = v.truth();
        else if (k == "named_pipe") unsupported(k, v, "named pipes are a Windows transport");
        else throw TypeError("unknown connection option '" + k + "'");
    }
    return s;
}

const char* cstr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

template <class T>
void setOption(MYSQL* m, mysql_option option, const T* value, std::string_view name) {
    if (api().mysql_optionsv(m, option, value) != 0)
        throw ValueError("connection option '" + std::string(name) + "' was refused by the client library");
}

// ---- literals -------------------------------------------------------------------------

std::string decimalLiteral(const Decimal& d) {
    const std::string& digits = d.coefficient();
    const int exponent = d.exponent();
    std::string out = d.negative() ? "-" : "";
    if (exponent > kMaxPlainExponent || exponent < -kMaxPlainExponent)
        return out + digits + "E" + std::to_string(exponent);
    if (exponent >= 0) {
        out += digits;
        if (digits != "0") out.append(static_cast<std::size_t>(exponent), '0');
        return out;
    }
    const auto scale = static_cast<std::size_t>(-exponent);
    if (digits.size() > scale) {
        out.append(digits, 0, digits.size() - scale);
        out += '.';
        out.append(digits, digits.size() - scale, std::string::npos);
    } else {
        out += "0.";
        out.append(scale - digits.size(), '0');
        out += digits;
    }
    return out;
}

std::string floatLiteral(double d) {
    if (!std::isfinite(d)) throw ValueError("a float that is not finite cannot be written as a MySQL literal");
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    std::string out(buf.data(), end);
    // Plain digits would read back as an exact integer; the exponent keeps it a DOUBLE.
    if (out.find_first_of(".e") == std::string::npos) out += "e0";
    return out;
}

std::string hexLiteral(const std::string& data) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "_binary X'";
    out.reserve(out.size() + data.size() * 2 + 1);
    for (unsigned char c : data) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    out += '\'';
    return out;
}

// ---- result columns -------------------------------------------------------------------

enum class Conv : std::uint8_t { Int, Decimal, Float, Date, DateTime, Bytes, Text, None };

struct Column {
    std::string name;
    Conv conv;
    bool isUnsigned;
};

Conv conversionOf(const MYSQL_FIELD& f) {
    switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return Conv::Int;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return Conv::Decimal;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return Conv::Float;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return Conv::Date;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP2:
        return Conv::DateTime;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        return Conv::Bytes;
    case MYSQL_TYPE_NULL:
        return Conv::None;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VARCHAR:
        return f.charsetnr == kBinaryCharset ? Conv::Bytes : Conv::Text;
    default:
        return Conv::Text;  // TIME, ENUM, SET, JSON and whatever else comes as text
    }
}

bool digits(const char* p, int n, int& out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    out = v;
    return true;
}

std::optional<CalendarDate> parseDate(const char* p, std::size_t len) {
    int y, mo, d;
    if (len != 10 || p[4] != '-' || p[7] != '-' || !digits(p, 4, y) || !digits(p + 5, 2, mo) ||
        !digits(p + 8, 2, d))
        return std::nullopt;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > CalendarDate::daysInMonth(y, mo)) return std::nullopt;
    return CalendarDate(y, mo, d);
}

std::optional<DateTime> parseDateTime(const char* p, std::size_t len) {
    if (len < 19 || p[10] != ' ' || p[13] != ':' || p[16] != ':') return std::nullopt;
    auto date = parseDate(p, 10);
    int h, mi, s, micro = 0;
    if (!date || !digits(p + 11, 2, h) || !digits(p + 14, 2, mi) || !digits(p + 17, 2, s)) return std::nullopt;
    if (len > 19) {
        const auto fraction = static_cast<int>(len - 20);
        if (p[19] != '.' || fraction < 1 || fraction > 6 || !digits(p + 20, fraction, micro)) return std::nullopt;
        for (int i = fraction; i < 6; ++i) micro *= 10;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return DateTime(date->year(), date->month(), date->day(), h, mi, s, micro);
}

Value textValue(const Column& col, const char* p, std::size_t len) {
    std::optional<Value> text = textFromUtf8(std::string_view(p, len));
    if (!text) throw EncodingError("column '" + col.name + "' holds text that is not valid UTF-8");
    return std::move(*text);
}

Value convert(const Column& col, const char* p, std::size_t len) {
    switch (col.conv) {
    case Conv::Int: {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(p, p + len, v);
        if (ec == std::errc() && end == p + len) return Value(v);
        if (col.isUnsigned) return Value(Decimal(std::string_view(p, len)));
        break;
    }
    case Conv::Decimal:
        return Value(Decimal(std::string_view(p, len)));
    case Conv::Float: {
        double v = 0;
        auto [end, ec] = std::from_chars(p, p + len, v);
        if (ec == std::errc() && end == p + len) return Value(v);
        break;
    }
    case Conv::Date:
        if (auto d = parseDate(p, len)) return Value(*d);
        break;
    case Conv::DateTime:
        if (auto dt = parseDateTime(p, len)) return Value(*dt);
        break;
    case Conv::Bytes:
        return Value(Bytes(std::string(p, len)));
    case Conv::None:
        return Value();
    case Conv::Text:
        break;
    }
    // Text, and what no other kind can hold (a zero date).
    return textValue(col, p, len);
}

// The columns of a result, and the shape of its rows (one key per column name).
struct Columns {
    std::vector<Column> list;
    RowShape shape;
};

Columns columnsOf(MYSQL_RES* res) {
    const Api& a = api();
    const unsigned n = a.mysql_num_fields(res);
    const MYSQL_FIELD* fields = a.mysql_fetch_fields(res);
    Columns cols;
    cols.list.reserve(n);
    std::vector<std::string> names;
    names.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        names.emplace_back(f.name, f.name_length);
        if (!isValidUtf8(names.back())) throw EncodingError("a result column name is not valid UTF-8");
        cols.list.push_back(Column{names.back(), conversionOf(f), (f.flags & UNSIGNED_FLAG) != 0});
    }
    cols.shape = RowShape(names);
    return cols;
}

// Reads and frees every result set still pending on `m`; returns false when the server
// reported an error in one of them (left for mysql_error to tell).
bool drainPending(MYSQL* m) noexcept {
    while (api().mysql_more_results(m)) {
        const int r = api().mysql_next_result(m);
        if (r > 0) return false;
        if (r < 0) break;
        ResultHandle extra(api().mysql_use_result(m));
    }
    return true;
}

}  // namespace

std::optional<std::string> loadClientLibrary() {
    const ClientLibrary& lib = clientLibrary();
    if (lib.failure) std::rethrow_exception(lib.failure);
    return lib.missing;
}

std::optional<std::string> probeClientLibrary(const char* soname) {
    Api probe;
    return openLibrary(soname, probe, false);
}

const std::vector<std::string>& optionNames() {
    static const std::vector<std::string> names = {
        "user", "password", "host", "database", "unix_socket", "port", "charset", "sql_mode",
        "read_default_file", "conv", "use_unicode", "client_flag", "cursorclass", "init_command",
        "connect_timeout", "read_default_group", "autocommit", "local_infile", "max_allowed_packet",
        "defer_connect", "auth_plugin_map", "read_timeout", "write_timeout", "bind_address",
        "binary_prefix", "program_name", "server_public_key", "ssl", "ssl_ca", "ssl_cert",
        "ssl_disabled", "ssl_key", "ssl_verify_cert", "ssl_verify_identity", "compress", "named_pipe",
        "passwd", "db"};
    return names;
}

const Value& dictCursorClass() {
    static const Value cls(std::make_shared<DictCursorClass>());
    return cls;
}

// ---- Connection -----------------------------------------------------------------------

std::shared_ptr<Connection> Connection::open(const Map& options) {
    std::shared_ptr<Connection> c(new Connection(options));
    c->connectHandle();
    return c;
}

Connection::Connection(const Map& options) : options_(options) {}

Connection::~Connection() { close(); }

std::string Connection::typeName() const { return "Connection"; }

std::string Connection::repr() const {
    if (!mysql_) return "<Connection (closed)>";
    return std::string("<Connection to ") + api().mysql_get_host_info(mysql_) + ">";
}

void Connection::connectHandle() {
    const Settings s = readSettings(options_);

    MysqlHandle h(api().mysql_init(nullptr));
    if (!h) throw DatabaseError("out of memory while opening a MySQL connection");
    MYSQL* m = h.get();

    const my_bool off = 0, on = 1;
    // The client never reconnects on its own: ping() decides when that is safe.
    setOption(m, MYSQL_OPT_RECONNECT, &off, "reconnect");
    const unsigned int infile = s.localInfile ? 1 : 0;
    setOption(m, MYSQL_OPT_LOCAL_INFILE, &infile, "local_infile");
    if (s.charset && !s.charset->empty()) setOption(m, MYSQL_SET_CHARSET_NAME, s.charset->c_str(), "charset");
    if (s.readDefaultFile) setOption(m, MYSQL_READ_DEFAULT_FILE, s.readDefaultFile->c_str(), "read_default_file");
    if (s.readDefaultGroup) setOption(m, MYSQL_READ_DEFAULT_GROUP, s.readDefaultGroup->c_str(), "read_default_group");
    if (s.initCommand) setOption(m, MYSQL_INIT_COMMAND, s.initCommand->c_str(), "init_command");
    if (s.connectTimeout) setOption(m, MYSQL_OPT_CONNECT_TIMEOUT, &*s.connectTimeout, "connect_timeout");
    if (s.readTimeout) setOption(m, MYSQL_OPT_READ_TIMEOUT, &*s.readTimeout, "read_timeout");
    if (s.writeTimeout) setOption(m, MYSQL_OPT_WRITE_TIMEOUT, &*s.writeTimeout, "write_timeout");
    if (s.maxAllowedPacket) setOption(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &*s.maxAllowedPacket, "max_allowed_packet");
    if (s.bindAddress) setOption(m, MYSQL_OPT_BIND, s.bindAddress->c_str(), "bind_address");
    if (s.serverPublicKey) setOption(m, MYSQL_SERVER_PUBLIC_KEY, s.serverPublicKey->c_str(), "server_public_key");
    if (s.compress) setOption(m, MYSQL_OPT_COMPRESS, static_cast<const void*>(nullptr), "compress");
    if (s.programName &&
        api().mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", s.programName->c_str()) != 0)
        throw ValueError("connection option 'program_name' was refused by the client library");
    if (s.ssl && !s.sslDisabled) {
        api().mysql_ssl_set(m, cstr(s.sslKey), cstr(s.sslCert), cstr(s.sslCa), cstr(s.sslCapath), cstr(s.sslCipher));
        setOption(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, s.sslVerify ? &on : &off, "ssl_verify_cert");
    }

    const std::optional<std::string>& password = s.password && !s.password->empty() ? s.password : s.passwd;
    const std::optional<std::string>& database = s.database && !s.database->empty() ? s.database : s.db;
    const char* host = s.host && !s.host->empty() ? s.host->c_str() : nullptr;
    const char* db = database && !database->empty() ? database->c_str() : nullptr;
    if (!api().mysql_real_connect(m, host, cstr(s.user), cstr(password), db, s.port, cstr(s.socket), s.clientFlag))
        raiseFrom(m, {});

    if (api().mysql_autocommit(m, s.autocommit ? 1 : 0) != 0) raiseFrom(m, {});
    if (s.sqlMode) {
        std::string escaped(s.sqlMode->size() * 2 + 1, '\0');
        escaped.resize(api().mysql_real_escape_string(m, escaped.data(), s.sqlMode->data(), s.sqlMode->size()));
        const std::string sql = "SET SESSION sql_mode = '" + escaped + "'";
        if (api().mysql_real_query(m, sql.data(), sql.size()) != 0) raiseFrom(m, "SET SESSION sql_mode = %s");
    }

    if (mysql_) api().mysql_close(mysql_);
    mysql_ = h.release();
    lost_ = false;
    noteStatus();
}

void Connection::close() noexcept {
    if (mysql_) api().mysql_close(mysql_);
    mysql_ = nullptr;
    status_ = 0;
    lost_ = false;
}

bool Connection::isOpen() const noexcept { return mysql_ != nullptr && !lost_; }

bool Connection::inTransaction() const noexcept { return (status_ & SERVER_STATUS_IN_TRANS) != 0; }

void Connection::noteStatus() noexcept {
    unsigned int status = 0;
    if (mysql_ && api().mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0) status_ = status;
}

MYSQL* Connection::live() const {
    if (lost_)
        throw TransactionLostError("the connection to the server was lost while a transaction was open; "
                                   "roll back before going on",
                                   CR_SERVER_GONE_ERROR);
    if (!mysql_) throw DatabaseError("the connection is closed", CR_SERVER_GONE_ERROR);
    return mysql_;
}

void Connection::raiseError(std::string_view statement) const { raiseFrom(mysql_, statement); }

void Connection::query(std::string_view sql, std::string_view shown) {
    MYSQL* m = live();
    if (api().mysql_real_query(m, sql.data(), sql.size()) != 0) raiseError(shown);
    noteStatus();
}

std::uint64_t Connection::threadId() const { return api().mysql_thread_id(live()); }

std::string Connection::serverVersion() const { return api().mysql_get_server_info(live()); }

Cursor Connection::cursor() { return Cursor(shared_from_this()); }

void Connection::begin() { query("START TRANSACTION", "START TRANSACTION"); }

void Connection::commit() {
    MYSQL* m = live();
    if (api().mysql_commit(m) != 0) raiseError("COMMIT");
    noteStatus();
}

void Connection::rollback() {
    if (lost_) {
        // The server ended the transaction when the connection went; nothing to undo.
        close();
        return;
    }
    MYSQL* m = live();
    if (api().mysql_rollback(m) != 0) raiseError("ROLLBACK");
    noteStatus();
}

bool Connection::socketQuiet() const noexcept {
    if (!mysql_) return false;
    pollfd p{};
    p.fd = static_cast<int>(api().mysql_get_socket(mysql_));
    if (p.fd < 0) return false;
    p.events = POLLIN | POLLRDHUP;
    // Between statements the server sends nothing: anything to read, a hang-up or an error
    // means it has closed (or is closing) the session.
    return ::poll(&p, 1, 0) == 0;
}

void Connection::ping(bool reconnect) {
    if (lost_) live();  // raises
    // Before a statement (with reconnection) a session whose socket is quiet counts as alive
    // without a round trip; a closed one is found at once, and so is its transaction's loss.
    if (reconnect && socketQuiet()) return;
    if (mysql_ && api().mysql_ping(mysql_) == 0) {
        noteStatus();
        return;
    }
    if (!reconnect) {
        live();
        raiseError("PING");
    }
    if (mysql_ && inTransaction()) {
        const std::string why = api().mysql_error(mysql_);
        lost_ = true;
        throw TransactionLostError("the connection to the server was lost while a transaction was open (" + why +
                                       "); not reconnecting, since the transaction is gone with it",
                                   CR_SERVER_GONE_ERROR);
    }
    connectHandle();
}

std::string Connection::escape(std::string_view text) const {
    if (!mysql_) throw DatabaseError("the connection is closed", CR_SERVER_GONE_ERROR);
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n = api().mysql_real_escape_string(mysql_, out.data(), text.data(), text.size());
    if (n == static_cast<unsigned long>(-1)) throw ValueError("text cannot be escaped in the connection's character set");
    out.resize(n);
    return out;
}

namespace {

void appendLiteral(const Connection& c, std::string& out, const Value& v, int depth) {
    switch (v.kind()) {
    case Value::Kind::None:
        out += "NULL";
        return;
    case Value::Kind::Bool:
        out += v.asBool() ? '1' : '0';
        return;
    case Value::Kind::Int: {
        std::array<char, 24> buf{};
        auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v.asInt());
        out.append(buf.data(), end);
        return;
    }
    case Value::Kind::Float:
        out += floatLiteral(v.asFloat());
        return;
    case Value::Kind::Decimal:
        out += decimalLiteral(v.asDecimal());
        return;
    case Value::Kind::Text:
        out += '\'';
        out += c.escape(v.asText());
        out += '\'';
        return;
    case Value::Kind::Bytes:
        out += hexLiteral(v.asBytes().data);
        return;
    case Value::Kind::Date:
        out += '\'' + v.asDate().str() + '\'';
        return;
    case Value::Kind::DateTime:
        if (v.asDateTime().utcOffset())
            throw ValueError("a date-time with a UTC offset cannot be written as a MySQL literal: " + v.str());
        out += '\'' + v.asDateTime().str() + '\'';
        return;
    case Value::Kind::List:
    case Value::Kind::Tuple:
    case Value::Kind::Set: {
        if (depth >= kMaxLiteralDepth)
            throw ValueError("a list nested more than " + std::to_string(kMaxLiteralDepth) +
                             " deep (or holding itself) cannot be written as a MySQL literal");
        out += '(';
        bool first = true;
        auto each = [&](const Value& item) {
            if (!first) out += ',';
            first = false;
            appendLiteral(c, out, item, depth + 1);
        };
        if (v.isList())
            for (const Value& item : v.asList()) each(item);
        else if (v.isTuple())
            for (const Value& item : v.asTuple()) each(item);
        else
            for (const Value& item : v.asSet()) each(item);
        out += ')';
        return;
    }
    case Value::Kind::Map:
    case Value::Kind::Object:
        break;
    }
    throw TypeError("a " + v.typeName() + " cannot be written as a MySQL literal");
}

const Value* namedArgument(const Map& args, const std::string& name) {
    if (const Value* v = args.lookup(Value(name))) return v;
    for (const auto& [key, value] : args)
        if (!key.isText() && key.str() == name) return &value;
    return nullptr;
}

}  // namespace

std::string Connection::literal(const Value& value) const {
    std::string out;
    appendLiteral(*this, out, value, 0);
    return out;
}

std::string Connection::interpolate(std::string_view sql, const Value& args) const {
    const Map* named = args.isMap() ? &args.asMap() : nullptr;
    // Positional arguments: a list or tuple item by item, any other value but a map as one.
    std::optional<std::span<const Value>> positional;
    if (args.isList() || args.isTuple()) positional = args.sequence();
    else if (!named) positional = args.isNone() ? std::span<const Value>() : std::span<const Value>(&args, 1);

    std::string out;
    out.reserve(sql.size() + 16);
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        const std::size_t pct = sql.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(sql.substr(i));
            break;
        }
        out.append(sql.substr(i, pct - i));
        if (pct + 1 >= sql.size()) throw ValueError("incomplete format: the statement ends with '%'");
        const char c = sql[pct + 1];
        if (c == '%') {
            out += '%';
            i = pct + 2;
        } else if (c == 's') {
            if (!positional) throw TypeError("a map of arguments fills only %(name)s placeholders, not %s");
            if (used >= positional->size()) throw TypeError("not enough arguments for format string");
            appendLiteral(*this, out, (*positional)[used++], 0);
            i = pct + 2;
        } else if (c == '(') {
            const std::size_t close = sql.find(')', pct + 2);
            if (close == std::string_view::npos) throw ValueError("incomplete format key");
            if (close + 1 >= sql.size() || sql[close + 1] != 's')
                throw ValueError("unsupported format after '%(" + std::string(sql.substr(pct + 2, close - pct - 2)) +
                                 ")': only %(name)s is allowed");
            if (!named) throw TypeError("format requires a mapping");
            const std::string name(sql.substr(pct + 2, close - pct - 2));
            const Value* v = namedArgument(*named, name);
            if (!v) throw KeyError("no argument named '" + name + "'");
            appendLiteral(*this, out, *v, 0);
            i = close + 2;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", byte);
            throw ValueError(std::string("unsupported format character ") +
                             (byte < 0x80 ? std::string("'") + c + "' (" + hex + ")" : std::string(hex)) +
                             " at index " + std::to_string(pct + 1));
        }
    }
    if (positional && used < positional->size())
        throw TypeError("not all arguments converted during string formatting");
    return out;
}

// ---- Cursor ---------------------------------------------------------------------------

Cursor::Cursor(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
Cursor::~Cursor() = default;
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;

void Cursor::close() noexcept {
    rows_.clear();
    next_ = 0;
    closed_ = true;
}

void Cursor::execute(std::string_view sql, const Value& args) {
    if (closed_ || !connection_) throw DatabaseError("the cursor is closed");
    rows_.clear();
    next_ = 0;
    rowcount_ = -1;
    lastrowid_ = 0;
    lastExecuted_ = Value();

    Connection& c = *connection_;
    MYSQL* m = c.live();
    lastExecuted_ = args.isNone() ? Value(sql) : Value(c.interpolate(sql, args));
    const std::string& text = lastExecuted_.asText();
    if (api().mysql_real_query(m, text.data(), text.size()) != 0) c.raiseError(sql);

    if (api().mysql_field_count(m) == 0) {
        rowcount_ = static_cast<std::int64_t>(api().mysql_affected_rows(m));
        lastrowid_ = static_cast<std::int64_t>(api().mysql_insert_id(m));
    } else {
        ResultHandle res(api().mysql_use_result(m));
        if (!res) c.raiseError(sql);
        try {
            const Columns cols = columnsOf(res.get());
            const std::size_t n = cols.list.size();
            const Api& a = api();
            while (MYSQL_ROW row = a.mysql_fetch_row(res.get())) {
                const unsigned long* lengths = a.mysql_fetch_lengths(res.get());
                Value value = cols.shape.newRow();
                Map& map = value.asMap();
                for (std::size_t j = 0; j < n; ++j)
                    if (row[j]) cols.shape.set(map, j, convert(cols.list[j], row[j], lengths[j]));
                rows_.push_back(std::move(value));
            }
        } catch (...) {
            rows_.clear();
            res.reset();  // reads what is left of the result
            drainPending(m);
            c.noteStatus();
            throw;
        }
        if (api().mysql_errno(m) != 0) {
            // The result broke off: report that error, not what draining may add.
            std::exception_ptr broken = errorOf(m, sql);
            rows_.clear();
            res.reset();
            drainPending(m);
            c.noteStatus();
            std::rethrow_exception(broken);
        }
        rowcount_ = static_cast<std::int64_t>(rows_.size());
    }
    if (!drainPending(m)) {
        c.noteStatus();
        c.raiseError(sql);
    }
    c.noteStatus();
}

Value Cursor::fetchall() {
    auto out = std::make_shared<List>();
    if (next_ == 0) {
        out->swap(rows_);  // all of them: no row is moved one by one
    } else if (next_ < rows_.size()) {
        out->reserve(rows_.size() - next_);
        for (; next_ < rows_.size(); ++next_) out->push_back(std::move(rows_[next_]));
    }
    rows_.clear();
    next_ = 0;
    return Value(std::move(out));
}

Value Cursor::fetchone() {
    if (next_ >= rows_.size()) return Value();
    return std::move(rows_[next_++]);
}

Value Cursor::member(std::string_view name) {
    if (name == "fetchall")
        return Value(std::make_shared<Function>("fetchall", [this](const List&) { return fetchall(); }));
    if (name == "fetchone")
        return Value(std::make_shared<Function>("fetchone", [this](const List&) { return fetchone(); }));
    if (name == "rowcount") return Value(rowcount_);
    if (name == "lastrowid") return Value(lastrowid_);
    if (name == "_last_executed") return lastExecuted_;
    throw AttributeError("'Cursor' object has no attribute '" + std::string(name) + "'");
}

}  // namespace Quendrix::detail::mysql
