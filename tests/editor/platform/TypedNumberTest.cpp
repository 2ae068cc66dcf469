// Typed numbers: what each text gives, and what the user is told about it.
#include "editor/platform/TypedNumber.h"

#include <gtest/gtest.h>

#include <string>

using platform::NumberField;
using State = platform::TypedNumber::State;

// Covers the four states for a decimal field. Text that could still grow into a number, such as
// "-" or "1e", is Unfinished, while text that no further typing can mend, such as "1e5x", is
// NotANumber. Both ends of the range are inside it: 1000 is taken and 1000.01 is not.
TEST(TypedNumber, ReadsTheTextAsTyped)
{
    const NumberField field{"Width", -1000, 1000};
    // Values are kept to six significant digits, so 123.4567 becomes 123.457 and is marked as
    // rounded. The long and extreme exponents check that size is judged from the whole number: 1
    // with 400 zeros and e-390 is 1e10, out of range, while 1e-999 is too small for a double and
    // is taken as a rounded 0. A true zero such as 0e999 stays exact.
    const struct {
        std::string text;
        State state;
        double value;
        bool rounded;
    } cases[] = {
        {"12", State::Taken, 12, false},
        {"-0.5", State::Taken, -0.5, false},
        {" +7 ", State::Taken, 7, false},
        {".25", State::Taken, 0.25, false},
        {"3.", State::Taken, 3, false},
        {"1E2", State::Taken, 100, false},
        {"2.5e-3", State::Taken, 0.0025, false},
        {"123.4567", State::Taken, 123.457, true},
        {"1000", State::Taken, 1000, false},
        {"", State::Unfinished, 0, false},
        {"  ", State::Unfinished, 0, false},
        {"-", State::Unfinished, 0, false},
        {"+.", State::Unfinished, 0, false},
        {"1e", State::Unfinished, 0, false},
        {"1e-", State::Unfinished, 0, false},
        {"abc", State::NotANumber, 0, false},
        {"inf", State::NotANumber, 0, false},
        {"-nan", State::NotANumber, 0, false},
        {"1,5", State::NotANumber, 0, false},
        {"0x10", State::NotANumber, 0, false},
        {"1e5x", State::NotANumber, 0, false},
        {"--1", State::NotANumber, 0, false},
        {"1000.01", State::OutOfRange, 0, false},
        {"-1e4", State::OutOfRange, 0, false},
        {"1e999", State::OutOfRange, 0, false},
        {"-1e999", State::OutOfRange, 0, false},
        {"1e-999", State::Taken, 0, true},
        {"-0.5e-999", State::Taken, 0, true},
        {"0." + std::string(400, '0') + "1", State::Taken, 0, true},
        {"1" + std::string(400, '0') + "e-390", State::OutOfRange, 0, false},
        {"0.01e+999", State::OutOfRange, 0, false},
        {"0e999", State::Taken, 0, false},
    };
    for (const auto& c : cases) {
        const platform::TypedNumber typed = field.read(QString::fromStdString(c.text));
        EXPECT_EQ(typed.state, c.state) << c.text;
        // The text comes back untrimmed, blanks included, whatever the state.
        EXPECT_EQ(typed.text, QString::fromStdString(c.text));
        // The value and the rounded mark are compared for taken numbers only; the zeros in the
        // other rows are filler.
        if (c.state == State::Taken) {
            EXPECT_DOUBLE_EQ(typed.value, c.value) << c.text;
            EXPECT_EQ(typed.rounded, c.rounded) << c.text;
        }
    }
    // Digits beyond the field's own in other scripts are no digits here.
    EXPECT_EQ(field.read(QString::fromUtf8("\xD9\xA3")).state, State::NotANumber);
}

// The note is empty when the number was taken exactly. A rounded number is quoted as kept, and a
// refused one gives the reason and the value that stays, here 9.5. Blank text is told apart from
// an unfinished number: "  " says "no number" and " 1e " says "not a number". The sign survives an
// overflow, so -1e999 is below the range and 1e999 above it.
TEST(TypedNumber, SaysWhatBecameOfTheText)
{
    const NumberField field{"Width", 0, 360};
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"45", ""},
        {"1.2345678", "Width kept as 1.23457 (6 digits)."},
        {"1e-999", "Width kept as 0 (6 digits)."},
        {"abc", "Width: not a number; kept 9.5."},
        {" 1e ", "Width: not a number; kept 9.5."},
        {"", "Width: no number; kept 9.5."},
        {"  ", "Width: no number; kept 9.5."},
        {"361", "Width: above 360; kept 9.5."},
        {"-0.5", "Width: below 0; kept 9.5."},
        {"-1e999", "Width: below 0; kept 9.5."},
        {"1e999", "Width: above 360; kept 9.5."},
        // Whatever was typed, the note is as long as its name and value make it.
        {"1,5 and a great deal more typed text than a status bar holds", "Width: not a number; kept 9.5."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(field.note(field.read(c.text), 9.5), c.said) << c.text;
}

// Either end of a range that runs as far each way is past what the note can say in full.
TEST(TypedNumber, ASymmetricRangeIsSaidAsTooLarge)
{
    // Neither message names the limit or the side that was passed, so 2e6 and -2e6 read the same.
    const NumberField field{"Depth", -1e6, 1e6};
    EXPECT_EQ(field.note(field.read("2e6"), 0), "Depth: too large; kept 0.");
    EXPECT_EQ(field.note(field.read("-2e6"), 0), "Depth: too large; kept 0.");
}

// IDs, counts and flag words: every digit kept, and no point or exponent taken.
TEST(TypedNumber, AWholeFieldTakesDigitsOnlyAndKeepsThemAll)
{
    NumberField field{"ID Number", 0, 2147483647};
    // Changes both the reading and the wording. "1e" and "3." are refused at once here, although a
    // decimal field calls the first unfinished and takes the second, because no point or exponent
    // can belong to a whole number.
    field.whole = true;
    // "30O1" holds the letter O, not a zero. The 400 nines are still a whole number, so they must
    // come out as OutOfRange and not as NotANumber.
    const struct {
        std::string text;
        State state;
        double value;
    } cases[] = {
        {"3001", State::Taken, 3001},
        {" +42 ", State::Taken, 42},
        {"2147483647", State::Taken, 2147483647},
        {"1234567", State::Taken, 1234567}, // more digits than a decimal field keeps
        {"007", State::Taken, 7},
        {"", State::Unfinished, 0},
        {"-", State::Unfinished, 0},
        {"+", State::Unfinished, 0},
        {"30O1", State::NotANumber, 0},
        {"250.5", State::NotANumber, 0},
        {"3.", State::NotANumber, 0},
        {".", State::NotANumber, 0},
        {"1e3", State::NotANumber, 0},
        {"1e", State::NotANumber, 0},
        {"abc", State::NotANumber, 0},
        {"2147483648", State::OutOfRange, 0},
        {"-1", State::OutOfRange, 0},
        {std::string(400, '9'), State::OutOfRange, 0},
    };
    for (const auto& c : cases) {
        const platform::TypedNumber typed = field.read(QString::fromStdString(c.text));
        EXPECT_EQ(typed.state, c.state) << c.text;
        if (c.state == State::Taken) {
            // An exact comparison is right here, since a double holds each of these whole numbers
            // without loss.
            EXPECT_EQ(typed.value, c.value) << c.text;
            EXPECT_FALSE(typed.rounded) << c.text;
        }
    }
    // Six significant digits would turn this into 2.14748e+09, so a whole field has to show its
    // value in full.
    EXPECT_EQ(field.show(2147483647), "2147483647");
    EXPECT_EQ(field.note(field.read("30O1"), 3001), "ID Number: not a whole number; kept 3001.");
    EXPECT_EQ(field.note(field.read("1.5"), 3001), "ID Number: not a whole number; kept 3001.");
    EXPECT_EQ(field.note(field.read("2147483648"), 3001), "ID Number: above 2147483647; kept 3001.");
    // No note, because the seven digits are kept; a decimal field would have rounded them and said
    // so.
    EXPECT_EQ(field.note(field.read("1234567"), 3001), "");

    // The range of a signed 32-bit number. Its lowest value has to be readable as well, so the
    // lower end belongs to the range.
    NumberField flags{"Parameters", -2147483648.0, 2147483647};
    flags.whole = true;
    EXPECT_EQ(flags.read("-2147483648").value, -2147483648.0);
    EXPECT_EQ(flags.note(flags.read("x"), -5), "Parameters: not a whole number; kept -5.");
}
