#include "foundation/json.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

namespace vorlyn::json {

// Compact JSON-like rendering so that failed comparisons show the values, not their bytes.
void PrintTo(const Json& value, std::ostream* os) {
    switch (value.index()) {
        case 0: *os << "null"; break;
        case 1: *os << (std::get<bool>(value) ? "true" : "false"); break;
        case 2: *os << std::get<long long>(value); break;
        case 3: *os << testing::PrintToString(std::get<std::string>(value)); break;
        case 4: {
            *os << '{';
            const char* separator = "";
            for (const auto& [name, member] : std::get<Object>(value)) {
                *os << separator << testing::PrintToString(name) << ':';
                PrintTo(member, os);
                separator = ",";
            }
            *os << '}';
            break;
        }
        default: {
            *os << '[';
            const char* separator = "";
            for (const auto& element : std::get<Array>(value)) {
                *os << separator;
                PrintTo(element, os);
                separator = ",";
            }
            *os << ']';
        }
    }
}

namespace {

constexpr const char* kInvalid = "Invalid company directory";
constexpr std::size_t kMaxTextBytes = 2 * 1024 * 1024;

// Reads from a heap copy of exactly the text's size (no terminating zero), so that the sanitizer reports
// any read past the end.
Json ReadText(std::string_view text) {
    const auto copy = std::make_unique_for_overwrite<char[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    Reader reader{copy.get(), text.size()};
    return reader.Read();
}

// What a call throws, reduced to a comparable word: the runtime_error's text, or the exception kind.
std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::bad_variant_access&) {
        return "bad_variant_access";
    } catch (const std::out_of_range&) {
        return "out_of_range";
    } catch (const std::runtime_error& error) {
        return error.what();
    } catch (...) {
        return "other exception";
    }
    return "no exception";
}

std::string ReadFailure(std::string_view text) {
    return FailureOf([&] { ReadText(text); });
}

std::string Nested(int count, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (int i = 0; i < count; ++i) text += open;
    text += inner;
    for (int i = 0; i < count; ++i) text += close;
    return text;
}

// "[0,0,...]" holding `zeros` elements.
std::string ArrayOfZeros(std::size_t zeros) {
    std::string text = "[";
    for (std::size_t i = 0; i < zeros; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
}

struct AcceptedCase {
    const char* name;
    std::string text;
    Json expected;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class JsonAccepts : public testing::TestWithParam<AcceptedCase> {};

TEST_P(JsonAccepts, ReadsTheValue) {
    Json value;
    ASSERT_EQ(FailureOf([&] { value = ReadText(GetParam().text); }), "no exception");
    EXPECT_EQ(value, GetParam().expected);
}

constexpr long long kInt64Min = std::numeric_limits<long long>::min();
constexpr long long kInt64Max = std::numeric_limits<long long>::max();

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonAccepts,
    testing::Values(
        AcceptedCase{"empty_array", "[]", Array{}},
        AcceptedCase{"empty_object", "{}", Object{}},
        AcceptedCase{"zero", "0", 0},
        AcceptedCase{"minus_zero", "-0", 0},
        AcceptedCase{"empty_string", R"("")", ""},
        AcceptedCase{"true_alone", "true", true},
        AcceptedCase{"false_alone", "false", false},
        AcceptedCase{"null_in_whitespace", " null ", nullptr},
        AcceptedCase{"every_whitespace", " \t\r\n[ 1 \t,\r\n-2 ]\n", Array{1, -2}},
        AcceptedCase{"raw_tab_between_tokens", "{\t\"a\"\t:\t1\t}", Object{{"a", 1}}},
        AcceptedCase{"int64_max", "9223372036854775807", kInt64Max},
        AcceptedCase{"int64_min", "-9223372036854775808", kInt64Min},
        AcceptedCase{"ten_digits", "[1234567890,-987654321]", Array{1234567890, -987654321}},
        AcceptedCase{"mixed_tree", R"({"b":[1,"x",true,null,{}],"a":{"c":[[]]}})",
                     Object{{"a", Object{{"c", Array{Array{}}}}},
                            {"b", Array{1, "x", true, nullptr, Object{}}}}},
        AcceptedCase{"simple_escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        AcceptedCase{"unicode_escapes", R"("\u0041\u00e9\u20AC\uFFFF")", "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
        AcceptedCase{"surrogate_pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        AcceptedCase{"surrogate_pair_lower_case", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        AcceptedCase{"highest_surrogate_pair", R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        AcceptedCase{"escaped_zero", R"("\u0000")", std::string(1, '\0')},
        AcceptedCase{"delete_byte_raw", "\"a\x7F\"", "a\x7F"},
        AcceptedCase{"raw_utf8_copied", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
        AcceptedCase{"utf8_lowest_of_each_length", "\"\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80\"",
                     "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
        AcceptedCase{"utf8_around_surrogates", "\"\xED\x9F\xBF\xEE\x80\x80\"", "\xED\x9F\xBF\xEE\x80\x80"},
        AcceptedCase{"utf8_highest", "\"abcdefgh\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"",
                     "abcdefgh\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        AcceptedCase{"names_equal_until_escaped", R"({"a\n":1,"a\\n":2})", Object{{"a\n", 1}, {"a\\n", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectedCase {
    const char* name;
    std::string text;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class JsonRejects : public testing::TestWithParam<RejectedCase> {};

TEST_P(JsonRejects, FailsAsInvalid) { EXPECT_EQ(ReadFailure(GetParam().text), kInvalid); }

INSTANTIATE_TEST_SUITE_P(
    Grammar, JsonRejects,
    testing::Values(
        RejectedCase{"empty_text", ""},
        RejectedCase{"only_whitespace", " \t\r\n"},
        RejectedCase{"two_values", "1 2"},
        RejectedCase{"fraction", "1.5"},
        RejectedCase{"exponent", "1e3"},
        RejectedCase{"plus_sign", "+1"},
        RejectedCase{"leading_zero", "01"},
        RejectedCase{"double_zero", "00"},
        RejectedCase{"minus_leading_zero", "-01"},
        RejectedCase{"lone_minus", "-"},
        RejectedCase{"minus_then_space", "- 1"},
        RejectedCase{"hexadecimal", "0x10"},
        RejectedCase{"not_a_number", "NaN"},
        RejectedCase{"int64_max_plus_one", "9223372036854775808"},
        RejectedCase{"int64_min_minus_one", "-9223372036854775809"},
        RejectedCase{"twenty_digits", "[18446744073709551616]"},
        RejectedCase{"truncated_literal", "tru"},
        RejectedCase{"capital_literal", "True"},
        RejectedCase{"literal_then_letters", "nullx"},
        RejectedCase{"literals_without_comma", "[truefalse]"},
        RejectedCase{"single_quotes", "'a'"},
        RejectedCase{"array_trailing_comma", "[1,]"},
        RejectedCase{"array_leading_comma", "[,1]"},
        RejectedCase{"array_missing_comma", "[1 2]"},
        RejectedCase{"array_unclosed", "[1"},
        RejectedCase{"array_unclosed_after_comma", "[1,"},
        RejectedCase{"array_closed_by_brace", "[1}"},
        RejectedCase{"object_trailing_comma", R"({"a":1,})"},
        RejectedCase{"object_unquoted_name", "{a:1}"},
        RejectedCase{"object_number_name", "{1:1}"},
        RejectedCase{"object_missing_colon", R"({"a" 1})"},
        RejectedCase{"object_missing_value", R"({"a":})"},
        RejectedCase{"object_unclosed", R"({"a":1)"},
        RejectedCase{"object_closed_by_bracket", R"({"a":1])"},
        RejectedCase{"duplicate_name", R"({"a":1,"a":1})"},
        RejectedCase{"duplicate_name_other_value", R"({"a":1,"b":2,"a":"x"})"},
        RejectedCase{"duplicate_name_after_unescape", R"({"a":1,"\u0061":2})"},
        RejectedCase{"duplicate_name_nested", R"([{"k":{"x":1,"x":2}}])"},
        RejectedCase{"comment", "[1]//"},
        RejectedCase{"byte_order_mark", "\xEF\xBB\xBF{}"},
        RejectedCase{"no_break_space_as_whitespace", "\xC2\xA0" "1"},
        RejectedCase{"zero_byte_as_whitespace", std::string("1\0", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonRejects,
    testing::Values(
        RejectedCase{"unterminated", R"("abc)"},
        RejectedCase{"raw_tab", "\"a\tb\""},
        RejectedCase{"raw_line_feed", "\"a\nb\""},
        RejectedCase{"raw_zero_byte", std::string("\"a\0b\"", 5)},
        RejectedCase{"raw_unit_separator", "\"\x1F\""},
        RejectedCase{"unknown_escape", R"("\x41")"},
        RejectedCase{"escaped_apostrophe", R"("\'")"},
        RejectedCase{"backslash_at_end", "\"\\"},
        RejectedCase{"short_unicode_escape", R"("\u12")"},
        RejectedCase{"unicode_escape_cut_by_end", "\"\\u12"},
        RejectedCase{"non_hex_unicode_escape", R"("\u12G4")"},
        RejectedCase{"lone_low_surrogate", R"("\uDC00")"},
        RejectedCase{"lone_high_surrogate", R"("\uD83D")"},
        RejectedCase{"high_surrogate_then_letter_escape", R"("\uD83D\u0041")"},
        RejectedCase{"high_surrogate_then_high", R"("\uD83D\uD83D")"},
        RejectedCase{"high_surrogate_then_text", R"("\uD83Dx\uDE00")"},
        RejectedCase{"high_surrogate_then_other_escape", R"("\uD83D\n")"},
        RejectedCase{"high_surrogate_then_short_escape", R"("\uD83D\uDE0")"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole text is checked before parsing, so ill-formed bytes fail even where strings copy bytes as they are.
INSTANTIATE_TEST_SUITE_P(
    Utf8, JsonRejects,
    testing::Values(
        RejectedCase{"overlong_zero", "\"\xC0\x80\""},
        RejectedCase{"overlong_two_byte_c1", "\"\xC1\xBF\""},
        RejectedCase{"overlong_three_byte", "\"\xE0\x9F\xBF\""},
        RejectedCase{"overlong_four_byte", "\"\xF0\x8F\xBF\xBF\""},
        RejectedCase{"encoded_high_surrogate", "\"\xED\xA0\x80\""},
        RejectedCase{"encoded_low_surrogate", "\"\xED\xBF\xBF\""},
        RejectedCase{"above_max_code_point", "\"\xF4\x90\x80\x80\""},
        RejectedCase{"lead_f5", "\"\xF5\x80\x80\x80\""},
        RejectedCase{"byte_ff", "\"\xFF\""},
        RejectedCase{"lone_continuation", "\"\x80\""},
        RejectedCase{"two_byte_missing_continuation", "\"\xC3\""},
        RejectedCase{"three_byte_bad_third", "\"\xE2\x82\x41\""},
        RejectedCase{"four_byte_bad_fourth", "\"\xF0\x9F\x98\x41\""},
        RejectedCase{"cut_off_at_end_of_text", "\"\" \xE2\x82"},
        RejectedCase{"after_ascii_run", "\"abcdefghijklmnop\xC0\x80\""},
        RejectedCase{"inside_member_name", "{\"\xED\xA0\x80\":1}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Long runs are scanned eight bytes at a time; a byte that matters must be seen at every alignment.
TEST(JsonScan, BadUtf8AtEveryOffsetOfLongString) {
    for (const char* bad : {"\xED\xA0\x80", "\x80", "\xFF", "\xC3"}) {
        for (std::size_t offset = 0; offset <= 24; ++offset) {
            std::string text = "\"" + std::string(32, 'a') + "\"";
            text.insert(1 + offset, bad);
            EXPECT_EQ(ReadFailure(text), kInvalid) << testing::PrintToString(bad) << " at " << offset;
        }
    }
}

TEST(JsonScan, StringSpecialBytesAtEveryOffset) {
    for (std::size_t offset = 0; offset <= 24; ++offset) {
        const std::string before(offset, 'a');
        const std::string after(32 - offset, 'b');
        const auto quoted = [&](std::string_view middle) { return "\"" + before + std::string(middle) + after + "\""; };
        EXPECT_EQ(ReadText(quoted("\\n")), Json(before + "\n" + after)) << offset;
        EXPECT_EQ(ReadText(quoted("\xC3\xA9")), Json(before + "\xC3\xA9" + after)) << offset;
        EXPECT_EQ(ReadText("[" + quoted("\",\"") + "]"), Json(Array{before, after})) << offset;
        EXPECT_EQ(ReadFailure(quoted("\t")), kInvalid) << offset;
        EXPECT_EQ(ReadFailure(quoted(std::string_view("\0", 1))), kInvalid) << offset;
    }
}

TEST(JsonLimits, SizeAtTwoMebibytesIsReadOneMoreByteFails) {
    const std::string exact = "\"" + std::string(kMaxTextBytes - 2, 'a') + "\"";
    ASSERT_EQ(exact.size(), kMaxTextBytes);
    const Json value = ReadText(exact);
    EXPECT_EQ(std::get<std::string>(value).size(), kMaxTextBytes - 2);

    // Trailing whitespace is otherwise fine, so only the size can refuse this text.
    EXPECT_EQ(ReadFailure(exact + " "), kInvalid);

    std::string padded = "0";
    padded.resize(kMaxTextBytes, ' ');
    EXPECT_EQ(ReadText(padded), Json(0));
    padded.push_back(' ');
    EXPECT_EQ(ReadFailure(padded), kInvalid);
}

// The outermost value is at depth 0 and nothing deeper than 16 is read: the seventeenth array sits at
// depth 16 and may be empty, but whatever it holds would sit at depth 17.
struct DepthCase {
    const char* name;
    std::string text;
    bool accepted;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class JsonDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, ReadsUpToDepthSixteen) {
    EXPECT_EQ(ReadFailure(GetParam().text), GetParam().accepted ? "no exception" : kInvalid);
}

INSTANTIATE_TEST_SUITE_P(
    Nesting, JsonDepth,
    testing::Values(DepthCase{"arrays_17_empty", Nested(17, "[", "", "]"), true},
                    DepthCase{"arrays_16_around_scalar", Nested(16, "[", "1", "]"), true},
                    DepthCase{"arrays_17_around_scalar", Nested(17, "[", "1", "]"), false},
                    DepthCase{"arrays_17_around_empty_string", Nested(17, "[", "\"\"", "]"), false},
                    DepthCase{"arrays_18_empty", Nested(18, "[", "", "]"), false},
                    DepthCase{"arrays_17_empty_spaced", Nested(17, "[ ", " ", " ]"), true},
                    DepthCase{"objects_17_empty", Nested(16, R"({"a":)", "{}", "}"), true},
                    DepthCase{"objects_16_around_scalar", Nested(16, R"({"a":)", "1", "}"), true},
                    DepthCase{"objects_17_around_scalar", Nested(17, R"({"a":)", "1", "}"), false},
                    DepthCase{"objects_18_empty", Nested(17, R"({"a":)", "{}", "}"), false},
                    DepthCase{"mixed_17_around_scalar", Nested(8, R"([{"a":)", "[1]", "}]"), false},
                    DepthCase{"mixed_17_empty", Nested(8, R"([{"a":)", "[]", "}]"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDepth, DeepestReadValueHasSeventeenLevels) {
    const Json value = ReadText(Nested(17, "[", "", "]"));
    const Json* level = &value;
    for (int depth = 0; depth < 16; ++depth) {
        const auto& array = std::get<Array>(*level);
        ASSERT_EQ(array.size(), 1u) << "depth " << depth;
        level = &array.front();
    }
    EXPECT_TRUE(std::get<Array>(*level).empty());
}

// Every scalar, array and object counts as one value; member names do not.
TEST(JsonLimits, AtMost220000Values) {
    const Json full = ReadText(ArrayOfZeros(219999));
    EXPECT_EQ(std::get<Array>(full).size(), 219999u);
    EXPECT_EQ(ReadFailure(ArrayOfZeros(220000)), kInvalid);

    // An object, an array, the zeros and "b": names would push the first one past the limit.
    const auto object = [](std::size_t zeros) { return R"({"a":)" + ArrayOfZeros(zeros) + R"(,"b":0})"; };
    EXPECT_EQ(ReadFailure(object(219997)), "no exception");
    EXPECT_EQ(ReadFailure(object(219998)), kInvalid);
}

TEST(JsonReader, LeavesPositionAndValueCount) {
    const std::string text = R"( [1,[2],{"a":"b"}] )";
    Reader reader{text.data(), text.size()};
    reader.Read();
    EXPECT_EQ(reader.pos, text.size());
    EXPECT_EQ(reader.values, 6u);
}

TEST(JsonValue, MembersAreSortedByNameBytes) {
    const Json value = ReadText(R"({"b":1,"a":2,"B":3,"\u00e9":4,"aa":5})");
    std::string names;
    for (const auto& [name, member] : std::get<Object>(value)) names += name + "|";
    EXPECT_EQ(names, "B|a|aa|b|\xC3\xA9|");
}

TEST(JsonValue, CopyIsDeep) {
    const Json original = ReadText(R"({"list":[1,{"s":"x"}]})");
    Json copy = original;
    std::get<Array>(std::get<Object>(copy)["list"])[1] = "changed";
    EXPECT_EQ(original, ReadText(R"({"list":[1,{"s":"x"}]})"));
    EXPECT_NE(copy, original);

    const Json moved = std::move(copy);
    EXPECT_EQ(std::get<std::string>(std::get<Array>(moved.At("list"))[1]), "changed");
}

TEST(JsonAt, FindsMemberOrThrowsStandardErrors) {
    const Json object = ReadText(R"({"n":7,"s":"x"})");
    EXPECT_EQ(object.At("n"), Json(7));
    EXPECT_EQ(FailureOf([&] { object.At("missing"); }), "out_of_range");
    EXPECT_EQ(FailureOf([&] { object.At("N"); }), "out_of_range");
    for (const char* text : {"[]", R"([{"n":7}])", R"("n")", "null", "7", "true"}) {
        const Json notObject = ReadText(text);
        EXPECT_EQ(FailureOf([&] { notObject.At("n"); }), "bad_variant_access") << text;
    }
}

TEST(JsonText, ReturnsCheckedCopy) {
    const Json object = ReadText(R"({"empty":"","name":"Caf\u00e9 ~ 1","tab":"a\tb","del":"a\u007f",)"
                                 R"("nul":"\u0000","unit":"\u001f","num":5,"obj":{}})");
    EXPECT_EQ(Text(object, "name", 32, false), "Caf\xC3\xA9 ~ 1");
    EXPECT_EQ(Text(object, "name", 9, false), "Caf\xC3\xA9 ~ 1");  // exactly maxLen bytes
    EXPECT_EQ(FailureOf([&] { Text(object, "name", 8, false); }), kInvalid);
    EXPECT_EQ(Text(object, "empty", 8, true), "");
    EXPECT_EQ(FailureOf([&] { Text(object, "empty", 8, false); }), kInvalid);
    for (const char* control : {"tab", "del", "nul", "unit"}) {
        EXPECT_EQ(FailureOf([&] { Text(object, control, 8, true); }), kInvalid) << control;
    }
    EXPECT_EQ(FailureOf([&] { Text(object, "num", 8, true); }), "bad_variant_access");
    EXPECT_EQ(FailureOf([&] { Text(object, "obj", 8, true); }), "bad_variant_access");
    EXPECT_EQ(FailureOf([&] { Text(object, "missing", 8, true); }), "out_of_range");
    EXPECT_EQ(FailureOf([&] { Text(Json(Array{}), "name", 8, true); }), "bad_variant_access");
}

struct IdCase {
    const char* name;
    std::string id;
    bool accepted;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class JsonId : public testing::TestWithParam<IdCase> {};

TEST_P(JsonId, AcceptsOnlyIdentifierCharacters) {
    const Json object = Object{{"id", GetParam().id}};
    if (GetParam().accepted) {
        EXPECT_EQ(Id(object, "id"), GetParam().id);
    } else {
        EXPECT_EQ(FailureOf([&] { Id(object, "id"); }), kInvalid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, JsonId,
    testing::Values(IdCase{"letters_digits", "abcXYZ0189", true},
                    IdCase{"punctuation_any_order", "_:.-a-.:_9", true},
                    IdCase{"single_hyphen", "-", true},
                    IdCase{"length_128", std::string(128, 'x'), true},
                    IdCase{"length_129", std::string(129, 'x'), false},
                    IdCase{"empty", "", false},
                    IdCase{"blank", "a b", false},
                    IdCase{"slash", "a/b", false},
                    IdCase{"tab", "a\tb", false},
                    IdCase{"delete_byte", "a\x7F", false},
                    IdCase{"zero_byte", std::string("a\0b", 3), false},
                    IdCase{"non_ascii_letter", "caf\xC3\xA9", false},
                    IdCase{"plus", "a+b", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonIdKinds, NumberOrMissingIsNotAnId) {
    const Json object = ReadText(R"({"n":123,"s":"123"})");
    EXPECT_EQ(Id(object, "s"), "123");
    EXPECT_EQ(FailureOf([&] { Id(object, "n"); }), "bad_variant_access");
    EXPECT_EQ(FailureOf([&] { Id(object, "missing"); }), "out_of_range");
}

TEST(JsonInvalid, ThrowsRuntimeErrorWithFixedText) {
    EXPECT_THROW(Invalid(), std::runtime_error);
    EXPECT_EQ(FailureOf([] { Invalid(); }), kInvalid);
}

TEST(JsonAppendUtf8, EncodesEachLengthAndReplacesNonScalars) {
    const struct {
        std::uint32_t codePoint;
        std::string bytes;
    } cases[] = {
        {0x0, std::string(1, '\0')},  {0x41, "A"},
        {0x7F, "\x7F"},               {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},     {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},     {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},     {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},   {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        AppendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << c.codePoint;
    }
}

}  // namespace
}  // namespace vorlyn::json
