/*
 * Reads column values out of a libpq result and converts them to C++ types. Row finds a column by
 * name and hands out views into the result, while Rows notes the row count and whether values came
 * as text or binary. The DecodeText overloads parse the server's text form and reject a value with
 * leftover characters. The DecodeBinary overloads choose by type id and pass text-like columns on
 * to DecodeText, so both forms share the same parsing rules. Errors name the column but not the
 * value.
 */
#include "internal/database/pg/rows.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <libpq-fe.h>

#include "internal/libs/hex/hex.h"

namespace kolvarine::pg {

int Row::ColumnCount() const { return PQnfields(result_.get()); }

int Row::ColumnIndex(std::string_view column) const {
  // PQfnumber folds unquoted names to lower case; compare exactly instead, so that
  // camelCase columns are found by their own spelling.
  const int n = PQnfields(result_.get());
  for (int c = 0; c < n; ++c) {
    // With duplicate column names the leftmost one wins.
    if (column == PQfname(result_.get(), c)) return c;
  }
  return -1;
}

bool Row::IsNull(std::string_view column) const {
  int c = ColumnIndex(column);
  // A column that is not in the result counts as NULL. The index test must come first, because -1
  // is no valid column for libpq.
  return c < 0 || IsNullAt(c);
}

std::optional<std::string_view> Row::Text(std::string_view column) const {
  int c = ColumnIndex(column);
  // A missing column and a NULL both give nullopt, so an empty view means a real empty string.
  if (c < 0 || IsNullAt(c)) return std::nullopt;
  return TextAt(c);
}

bool Row::IsNullAt(int column) const { return PQgetisnull(result_.get(), index_, column) != 0; }

std::string_view Row::TextAt(int column) const {
  // The view points into memory owned by the PGresult and dies with it. The length comes from
  // libpq, not from a terminator, because binary values may contain zero bytes.
  return std::string_view(PQgetvalue(result_.get(), index_, column),
                          static_cast<size_t>(PQgetlength(result_.get(), index_, column)));
}

uint32_t Row::TypeAt(int column) const { return PQftype(result_.get(), column); }

Rows::Rows(internal::ResultPtr result) : result_(std::move(result)) {
  // Reads go through result_, since the parameter has been moved from by now. A null result counts
  // as zero rows.
  count_ = result_ ? PQntuples(result_.get()) : 0;
  // One format for every column: the statement asked for text or for binary.
  binary_ = result_ && PQnfields(result_.get()) > 0 && PQfformat(result_.get(), 0) == 1;
}

std::vector<std::string> Rows::Columns() const {
  std::vector<std::string> out;
  if (!result_) return out;
  for (int c = 0; c < PQnfields(result_.get()); ++c) out.emplace_back(PQfname(result_.get(), c));
  return out;
}

const errutil::Err& ErrNoRows() {
  // Allocated once and never deleted, so the reference stays valid even while other statics are
  // destroyed at exit. IsNoRows matches against this same object.
  static const errutil::Err* err = new errutil::Err("no rows in result set");
  return *err;
}

bool IsNoRows(const errutil::Err& err) { return err.Is(ErrNoRows()); }

namespace internal {

errutil::Err NullError(std::string_view column) {
  return errutil::Errorf("column \"{}\" is NULL", column);
}

errutil::Err DecodeError(std::string_view column, std::string_view type, std::string_view text) {
  // The value itself stays out of the text: it may be a secret.
  return errutil::Errorf("column \"{}\": cannot read a {} value of {} bytes", column, type,
                         text.size());
}

errutil::Status DecodeText(std::string_view text, std::string_view, std::string& out) {
  // Any bytes are a valid string, so this overload cannot fail and leaves the column name unused.
  out.assign(text);
  return {};
}

errutil::Status DecodeText(std::string_view text, std::string_view column, bool& out) {
  // The server writes a boolean column as "t" or "f"; the long spellings appear when a boolean was
  // cast to text.
  if (text == "t" || text == "true") {
    out = true;
  } else if (text == "f" || text == "false") {
    out = false;
  } else {
    return errutil::Fail(DecodeError(column, "bool", text));
  }
  return {};
}

template <typename Int>
errutil::Status DecodeInt(std::string_view text, std::string_view column, Int& out,
                          std::string_view type) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Both tests are needed: ec catches an empty, non-numeric or out-of-range value, and the end
  // pointer catches trailing characters, as in "12a". For int32, "3000000000" fails through ec.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return errutil::Fail(DecodeError(column, type, text));
  }
  return {};
}

errutil::Status DecodeText(std::string_view text, std::string_view column, int32_t& out) {
  return DecodeInt(text, column, out, "int32");
}

errutil::Status DecodeText(std::string_view text, std::string_view column, int64_t& out) {
  return DecodeInt(text, column, out, "int64");
}

errutil::Status DecodeText(std::string_view text, std::string_view column, double& out) {
  // strtod needs a terminated string, which a view does not promise, hence the copy. It also reads
  // the server's "NaN" and "Infinity".
  std::string s(text);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The empty check is separate because for "" strtod stops at the start, which is also the end,
  // and would look like success.
  if (s.empty() || end != s.c_str() + s.size())
    return errutil::Fail(DecodeError(column, "float", text));
  return {};
}

errutil::Status DecodeText(std::string_view text, std::string_view column, uuid::UUID& out) {
  auto parsed = uuid::UUID::Parse(text);
  if (!parsed) return errutil::Fail(DecodeError(column, "uuid", text));
  out = *parsed;
  return {};
}

errutil::Status DecodeText(std::string_view text, std::string_view column, Bytes& out) {
  // bytea arrives in hex form: "\x" then two hex digits per byte.
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) {
    return errutil::Fail(DecodeError(column, "bytea", text));
  }
  // "\x4a6f" has 6 characters, so (6 - 2) / 2 = 2 bytes: 4 * 16 + 10 = 74, then 6 * 16 + 15 = 111.
  // A bare "\x" gives an empty value.
  out.resize((text.size() - 2) / 2);
  for (size_t i = 2, k = 0; i < text.size(); i += 2, ++k) {
    int hi = hex::DigitValue(text[i]), lo = hex::DigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // Drops the bytes decoded so far, so a failed call does not leave half a value behind.
      out.clear();
      return errutil::Fail(DecodeError(column, "bytea", text));
    }
    out[k] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return {};
}

errutil::Status DecodeText(std::string_view text, std::string_view column,
                           std::vector<std::string>& out) {
  // A one-dimensional array literal: {a,"b c",NULL}.
  auto bad = [&] { return errutil::Fail(DecodeError(column, "text[]", text)); };
  out.clear();
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return bad();
  std::string_view body = text.substr(1, text.size() - 2);
  // "{}" is an array without elements. Without this return the loop would add one empty string.
  if (body.empty()) return {};
  size_t i = 0;
  while (true) {
    std::string item;
    if (i < body.size() && body[i] == '"') {
      ++i;
      while (i < body.size() && body[i] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the item
        // and an escaped backslash yields one backslash.
        if (body[i] == '\\' && i + 1 < body.size()) ++i;
        item += body[i++];
      }
      // The body ended before the closing quote.
      if (i >= body.size()) return bad();
      ++i;
    } else {
      size_t end = body.find(',', i);
      if (end == std::string_view::npos) end = body.size();
      item.assign(body.substr(i, end - i));
      // Only the unquoted word means NULL, which a std::string cannot hold; a quoted "NULL" takes
      // the branch above and stays ordinary text.
      if (item == "NULL") return errutil::Fail(NullError(column));
      // An unquoted brace means a nested array, and flattening it would lose its shape. Braces
      // inside quotes are plain text and pass.
      if (item.find('{') != std::string::npos) return bad();
      i = end;
    }
    out.push_back(std::move(item));
    if (i == body.size()) return {};
    // After an item only a comma may follow, so text right behind a closing quote is rejected.
    if (body[i] != ',') return bad();
    ++i;
  }
}

namespace {

// Reads `width` digits (at least `width` when `width_at_least`) at `i`.
bool ReadDigits(std::string_view s, size_t& i, size_t width, bool width_at_least, int64_t& out) {
  size_t start = i;
  out = 0;
  // With a fixed width the loop stops after that many digits and leaves the rest to the caller:
  // for width 2, "123" stops at the 3, where the expected separator then fails to match.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && (width_at_least || i - start < width)) {
    if (i - start >= 9) return false;  // no year or field this long exists
    out = out * 10 + (s[i] - '0');
    ++i;
  }
  return width_at_least ? i - start >= width : i - start == width;
}

bool Expect(std::string_view s, size_t& i, char c) {
  // On a mismatch the position stays where it was.
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

errutil::Status DecodeText(std::string_view text, std::string_view column, Timestamp& out) {
  // ISO output: "2026-12-31 23:59:59.123456+01", the offset also as "+05:30" or
  // "-00:25:21"; none for timestamp without time zone (read as UTC); " BC" for
  // years before 1.
  using namespace std::chrono;
  // The two infinities have no calendar date, so they map to the ends of the Timestamp range
  // before the normal parse, which would reject them.
  if (text == "infinity") {
    out = Timestamp::max();
    return {};
  }
  if (text == "-infinity") {
    out = Timestamp::min();
    return {};
  }
  auto bad = [&] { return errutil::Fail(DecodeError(column, "timestamp", text)); };
  size_t i = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The || chain runs left to right and stops at the first failure, so each step starts where the
  // one before left i. The year may have more than four digits, as years after 9999 do.
  if (!ReadDigits(text, i, 4, true, year) || !Expect(text, i, '-') ||
      !ReadDigits(text, i, 2, false, month) || !Expect(text, i, '-') ||
      !ReadDigits(text, i, 2, false, day) || !Expect(text, i, ' ') ||
      !ReadDigits(text, i, 2, false, hour) || !Expect(text, i, ':') ||
      !ReadDigits(text, i, 2, false, minute) || !Expect(text, i, ':') ||
      !ReadDigits(text, i, 2, false, second)) {
    return bad();
  }
  int64_t micros = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t start = i;
    // Takes at most six digits. A seventh stays unread and makes the final check for leftover text
    // fail.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6) {
      micros = micros * 10 + (text[i++] - '0');
    }
    if (i == start) return bad();
    // Scales a short fraction to microseconds: ".5" gives 5 after one digit, and five more factors
    // of ten make 500000.
    for (size_t k = i - start; k < 6; ++k) micros *= 10;
  }
  int64_t offset_seconds = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    // The sign is kept apart from the hours because "-00:25:21" has zero hours and would lose it.
    // It applies to the whole sum: -(25 * 60 + 21) = -1521 seconds.
    const int sign = text[i++] == '-' ? -1 : 1;
    int64_t oh = 0, om = 0, os = 0;
    if (!ReadDigits(text, i, 2, false, oh)) return bad();
    if (i < text.size() && text[i] == ':') {
      ++i;
      if (!ReadDigits(text, i, 2, false, om)) return bad();
      // The comma operator steps over the second colon before the seconds are read.
      if (i < text.size() && text[i] == ':' && (++i, !ReadDigits(text, i, 2, false, os)))
        return bad();
    }
    offset_seconds = sign * (oh * 3600 + om * 60 + os);
  }
  if (text.substr(i) == " BC") {
    // The shift comes before the date check because leap years depend on it: 1 BC becomes year 0,
    // which has a February 29, and 44 BC becomes -43.
    year = 1 - year;  // 1 BC is year 0
    i = text.size();
  }
  // std::chrono::year holds -32767..32767; a later year would wrap around.
  if (i != text.size() || hour > 24 || minute > 59 || second > 60 || year > 32767) return bad();
  const year_month_day date{std::chrono::year(static_cast<int>(year)),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Rejects dates that are not in the calendar, such as month 13 or February 30.
  if (!date.ok()) return bad();
  // Local time is UTC plus the offset, so the offset is subtracted: 23:59:59+01 becomes 22:59:59
  // UTC. Hour 24 and second 60 carry over into the next day or minute through plain duration
  // addition.
  out = Timestamp(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) +
        microseconds(micros) - seconds(offset_seconds);
  return {};
}

namespace {

// Type ids of the server's built-in types (pg_type.oid).
enum : uint32_t {
  kBoolOid = 16,
  kByteaOid = 17,
  kNameOid = 19,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kTextOid = 25,
  kJsonOid = 114,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kUnknownOid = 705,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kTimestampOid = 1114,
  kTimestamptzOid = 1184,
  kUUIDOid = 2950,
  kJsonbOid = 3802,
};

// The text of a text-like column's binary form, or nullopt for other types. jsonb
// sends a format version (1) before its text.
std::optional<std::string_view> BinaryText(std::string_view data, uint32_t type) {
  switch (type) {
    case kTextOid:
    case kVarcharOid:
    case kBpcharOid:
    case kNameOid:
    case kJsonOid:
    case kUnknownOid:
      return data;
    case kJsonbOid:
      // An unknown version byte is refused, since the layout after it may differ.
      if (data.empty() || data[0] != 1) return std::nullopt;
      return data.substr(1);
    default:
      return std::nullopt;
  }
}

// A big-endian two's-complement integer of data.size() bytes (2, 4 or 8).
int64_t BigEndian(std::string_view data) {
  uint64_t v = 0;
  // The cast to unsigned char matters: a negative char would widen with ones and overwrite the
  // bytes already shifted in.
  for (char c : data) v = v << 8 | static_cast<unsigned char>(c);
  const unsigned bits = static_cast<unsigned>(data.size()) * 8;
  // For the two bytes FF FE, v is 65534 and bit 15 is set, so the upper 48 bits are filled and the
  // result is -2. Eight bytes need no extension, and shifting by 64 would be undefined. The data
  // must not be empty, which callers ensure by checking the size first.
  if (bits < 64 && (v >> (bits - 1)) != 0) v |= ~uint64_t{0} << bits;  // sign-extend
  return static_cast<int64_t>(v);
}

// An integer column (smallint, integer, bigint) of its exact width.
std::optional<int64_t> BinaryInt(std::string_view data, uint32_t type) {
  const size_t width = type == kInt2Oid ? 2 : type == kInt4Oid ? 4 : type == kInt8Oid ? 8 : 0;
  // Width 0 marks a type that is not an integer.
  if (width == 0 || data.size() != width) return std::nullopt;
  return BigEndian(data);
}

errutil::Err BinaryError(std::string_view column, uint32_t type, std::string_view want) {
  // Gives the numeric type id, so a mismatch between the query's column type and the C++ type can
  // be found from the message.
  return errutil::Errorf("column \"{}\": cannot read a {} value from type {} in binary form",
                         column, want, type);
}

}  // namespace

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             std::string& out) {
  auto text = BinaryText(data, type);
  // Stricter than the text form: an integer column read as a string works when sent as text but
  // fails here, because its bytes are not characters.
  if (!text) return errutil::Fail(BinaryError(column, type, "text"));
  out.assign(*text);
  return {};
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             bool& out) {
  // Text-like columns are tried first, as in the overloads below, so a text column holding "true"
  // reads the same in either format.
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  if (type != kBoolOid || data.size() != 1) return errutil::Fail(BinaryError(column, type, "bool"));
  out = data[0] != 0;
  return {};
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             int32_t& out) {
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  auto v = BinaryInt(data, type);
  // A bigint that does not fit fails as its text would.
  if (!v || *v < INT32_MIN || *v > INT32_MAX)
    return errutil::Fail(BinaryError(column, type, "int32"));
  out = static_cast<int32_t>(*v);
  return {};
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             int64_t& out) {
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  auto v = BinaryInt(data, type);
  if (!v) return errutil::Fail(BinaryError(column, type, "int64"));
  out = *v;
  return {};
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             double& out) {
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  if (type == kFloat8Oid && data.size() == 8) {
    out = std::bit_cast<double>(static_cast<uint64_t>(BigEndian(data)));
  } else if (type == kFloat4Oid && data.size() == 4) {
    // BigEndian may have sign-extended the four bytes; the cast to uint32_t keeps just the
    // original 32 bits for the float.
    out = std::bit_cast<float>(static_cast<uint32_t>(BigEndian(data)));
  } else if (auto v = BinaryInt(data, type)) {
    // Integer columns are accepted as well; a bigint beyond 2^53 may be rounded to the nearest
    // double.
    out = static_cast<double>(*v);
  } else {
    return errutil::Fail(BinaryError(column, type, "float"));
  }
  return {};
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             uuid::UUID& out) {
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  if (type != kUUIDOid || data.size() != 16)
    return errutil::Fail(BinaryError(column, type, "uuid"));
  std::array<uint8_t, 16> bytes;
  std::memcpy(bytes.data(), data.data(), 16);
  out = uuid::UUID(bytes);
  return {};
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             Bytes& out) {
  // A text column must hold the "\x" hex form here, while a real bytea column arrives as raw bytes
  // and is copied unchanged.
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  if (type != kByteaOid) return errutil::Fail(BinaryError(column, type, "bytea"));
  out.assign(data.begin(), data.end());
  return {};
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             std::vector<std::string>& out) {
  // Only an array literal inside a text-like column can be read; an array column's own binary
  // layout is not decoded and ends in the error.
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  return errutil::Fail(BinaryError(column, type, "text[]"));
}

errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             Timestamp& out) {
  if (auto text = BinaryText(data, type)) return DecodeText(*text, column, out);
  if ((type != kTimestampOid && type != kTimestamptzOid) || data.size() != 8) {
    return errutil::Fail(BinaryError(column, type, "timestamp"));
  }
  // Microseconds since 2000-01-01 00:00:00 UTC (for timestamp: read as UTC, as its
  // text is); the largest and smallest value stand for infinity and -infinity.
  // Beyond the years that the text form reads (up to 32767) it fails alike.
  using namespace std::chrono;
  constexpr Timestamp kEpoch = Timestamp(sys_days(2000y / January / 1));
  // The first microsecond after year 32767, counted from 2000. It is an exclusive bound, hence the
  // >= below.
  constexpr int64_t kLast =
      (Timestamp(sys_days(year(32767) / December / 31) + days(1)) - kEpoch).count();
  const int64_t micros = BigEndian(data);
  // Both infinity markers are tested before the range check, which would otherwise reject
  // INT64_MAX as too late.
  if (micros == INT64_MAX) {
    out = Timestamp::max();
  } else if (micros == INT64_MIN) {
    out = Timestamp::min();
  } else if (micros >= kLast) {
    return errutil::Fail(BinaryError(column, type, "timestamp"));
  } else {
    // Earlier times are negative: -1000000 gives 1999-12-31 23:59:59 UTC.
    out = kEpoch + microseconds(micros);
  }
  return {};
}

}  // namespace internal
}  // namespace kolvarine::pg
