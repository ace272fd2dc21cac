#pragma once

#include "formats/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The TOML value tree shared by the recipe writer and the strict parser, the serializer, the
// parser of the accepted subset and the limits pass that measures a tree as the serializer would
// write it. Nothing here knows recipe keys. All of it is reentrant and keeps no global state.
namespace cabir
{

constexpr size_t tomlMaxText = 1048576;     // bytes of a document
constexpr uint64_t tomlMaxItems = 65536;    // entries and array-of-table elements of one tree
constexpr size_t tomlMaxDepth = 16;         // tables on the path from the root
constexpr size_t tomlMaxKey = 256;          // bytes of one key
constexpr size_t tomlMaxString = 65536;     // bytes of one string value
constexpr size_t tomlMaxElements = 65536;   // elements of one array
constexpr int64_t tomlMaxScaled = int64_t (1) << 53;

// A float held exactly: the number times 10^decimals, rounded.
struct TomlDecimal
{
    int64_t value = 0;
    uint8_t decimals = 1;       // 1 to 9
    bool negativeZero = false;  // negative but rounded to 0; only with value 0

    bool operator== (const TomlDecimal&) const = default;
};

struct TomlPosition
{
    uint32_t line = 0;    // from 1; 0 when the value was not parsed
    uint32_t column = 0;  // counts code points, from 1
};

struct TomlTable;

// A tagged value: string 0, integer 1, decimal 2, boolean 3, array 4, table 5, array of tables 6,
// or empty (tag -1).
class TomlValue
{
public:
    enum Tag : int { Empty = -1, String = 0, Integer = 1, Decimal = 2, Boolean = 3, Array = 4, Table = 5, TableArray = 6 };

    TomlValue();
    TomlValue (std::string s);
    TomlValue (const char* s);
    TomlValue (int64_t i);
    TomlValue (TomlDecimal d);
    TomlValue (bool b);
    TomlValue (std::vector<TomlValue> a);
    TomlValue (TomlTable t);
    TomlValue (std::vector<TomlTable> tables);
    ~TomlValue();
    TomlValue (TomlValue&&) noexcept;
    TomlValue& operator= (TomlValue&&) noexcept;
    TomlValue (const TomlValue&) = delete;
    TomlValue& operator= (const TomlValue&) = delete;

    Tag tag() const { return static_cast<Tag> (static_cast<int> (data.index()) - 1); }
    bool empty() const { return tag() == Empty; }
    void reset();

    const std::string& asString() const { return std::get<std::string> (data); }
    int64_t asInteger() const { return std::get<int64_t> (data); }
    const TomlDecimal& asDecimal() const { return std::get<TomlDecimal> (data); }
    bool asBoolean() const { return std::get<bool> (data); }
    const std::vector<TomlValue>& asArray() const { return std::get<std::vector<TomlValue>> (data); }
    std::vector<TomlValue>& asArray() { return std::get<std::vector<TomlValue>> (data); }
    const TomlTable& asTable() const { return *std::get<std::unique_ptr<TomlTable>> (data); }
    TomlTable& asTable() { return *std::get<std::unique_ptr<TomlTable>> (data); }
    const std::vector<TomlTable>& asTables() const { return std::get<std::vector<TomlTable>> (data); }
    std::vector<TomlTable>& asTables() { return std::get<std::vector<TomlTable>> (data); }

    TomlPosition position;

private:
    std::variant<std::monostate, std::string, int64_t, TomlDecimal, bool, std::vector<TomlValue>,
                 std::unique_ptr<TomlTable>, std::vector<TomlTable>> data;
};

// How the parser came to create a table; the serializer ignores it.
enum class TomlDefinition : int32_t { Implicit = 0, Dotted = 1, Defined = 2, Inline = 3 };

// A table: entries in insertion order plus a height-balanced search tree over their keys.
struct TomlTable
{
    struct Entry
    {
        std::string key;
        TomlValue value;
        TomlPosition keyPosition;
    };

    struct Node
    {
        uint32_t left = 0;   // entry numbers from 1; 0 = none
        uint32_t right = 0;
        int32_t height = 1;
    };

    bool isInline = false;  // written between braces on its parent's line
    TomlPosition position;
    std::vector<Entry> entries;
    std::vector<Node> index;  // one node per entry, same numbering
    uint32_t root = 0;
    TomlDefinition definition = TomlDefinition::Implicit;

    // Appends the entry unless the key is present; on refusal the value is left with the caller.
    bool insert (std::string key, TomlValue&& value, uint32_t line = 0, uint32_t column = 0);

    // Entry position (from 0) of a key, or -1. Logarithmic.
    long findIndex (std::string_view key) const;
    const TomlValue* find (std::string_view key) const;
    TomlValue* find (std::string_view key);

private:
    uint32_t insertNode (uint32_t node, uint32_t fresh, std::string_view key, bool& inserted);
    int32_t heightOf (uint32_t node) const { return node == 0 ? 0 : index[node - 1].height; }
    void update (uint32_t node);
    uint32_t rotateLeft (uint32_t node);
    uint32_t rotateRight (uint32_t node);
    uint32_t rebalance (uint32_t node);
};

// True when the bytes are UTF-8 as RFC 3629 defines it.
using brightloom::formats::isStrictUtf8;

// The serializer. Once `failed` is set every step returns at once and the text is to be dropped.
class TomlWriter
{
public:
    std::string out;
    uint64_t items = 0;
    bool failed = false;

    void writeTable (const TomlTable& table, const std::string& path, size_t depth);
    void writeKey (const std::string& key);
    void writeHeader (const std::string& path, bool arrayOfTables);
    void writeValue (const TomlValue& value, size_t depth, bool multiLine);
    void writeScalar (const TomlValue& value, bool multiLine);
    void writeInlineTable (const TomlTable& table, size_t depth);
    void escapeChar (unsigned char c);

    // The key as writeKey writes it.
    static std::string keyText (const std::string& key);
};

// The limits pass: walks a tree exactly as TomlWriter writes it, counting bytes instead of
// producing text, and fails where the writer would fail.
class TomlMeasure
{
public:
    uint64_t length = 0;
    uint64_t items = 0;
    bool failed = false;

    bool measureTable (const TomlTable& root);

    void measureTable (const TomlTable& table, const std::string& path, size_t depth);
    void measureValue (const TomlValue& value, size_t depth, bool multiLine);
    void measureScalar (const TomlValue& value, bool multiLine);
    void measureInlineTable (const TomlTable& table, size_t depth);
};

enum class TomlErrorKind : int
{
    None = 0,
    TextTooLong,
    ByteOrderMark,
    BadByte,            // control byte, lone CR, 0x7F or malformed UTF-8
    BadKey,             // empty bare part, literal key or a character that starts no key
    KeyTooLong,
    TooManyKeyParts,
    ExpectedEquals,
    MissingValue,
    BadValue,           // a value that starts with a character no value starts with
    BadString,          // line end in a one-line string, or the text ends inside a string
    StringTooLong,
    BadEscape,
    BadNumber,
    NumberOutOfRange,
    BadArray,
    MixedArray,
    TooManyElements,
    BadHeader,
    TrailingText,
    BadInlineTable,
    DuplicateKey,
    BadRedefinition,    // a table defined twice or after dotted keys, or a key of the wrong kind
    TooManyItems,
    LimitsExceeded,
};

struct TomlError
{
    TomlErrorKind kind = TomlErrorKind::None;
    uint32_t line = 1;
    uint32_t column = 1;
};

struct TomlParseResult
{
    bool ok = false;
    TomlTable table;   // the root, when ok
    TomlError error;   // when not ok
};

// Parses the accepted TOML subset. Never throws on bad input.
TomlParseResult parseToml (const char* text, size_t length);

// Position (line and column from 1) of a byte offset, counted incrementally.
class TomlPositionCounter
{
public:
    TomlPositionCounter (const char* text, size_t length) : text (text), length (length) {}
    TomlPosition at (size_t offset);

private:
    const char* text;
    size_t length;
    size_t cachedOffset = 0;
    uint32_t cachedLine = 1;
    uint32_t cachedColumn = 1;
};

// ---- inline special members, now that TomlTable is complete ----
inline TomlValue::TomlValue() = default;
inline TomlValue::TomlValue (std::string s) : data (std::move (s)) {}
inline TomlValue::TomlValue (const char* s) : data (std::string (s)) {}
inline TomlValue::TomlValue (int64_t i) : data (i) {}
inline TomlValue::TomlValue (TomlDecimal d) : data (d) {}
inline TomlValue::TomlValue (bool b) : data (b) {}
inline TomlValue::TomlValue (std::vector<TomlValue> a) : data (std::move (a)) {}
inline TomlValue::TomlValue (TomlTable t) : data (std::make_unique<TomlTable> (std::move (t))) {}
inline TomlValue::TomlValue (std::vector<TomlTable> tables) : data (std::move (tables)) {}
inline TomlValue::~TomlValue() = default;
inline TomlValue::TomlValue (TomlValue&&) noexcept = default;
inline TomlValue& TomlValue::operator= (TomlValue&&) noexcept = default;
inline void TomlValue::reset() { data = std::monostate {}; }

} // namespace cabir
