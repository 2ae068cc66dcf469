#pragma once
#include <QString>

// Numbers the user types into the editor's fields, read and reported the same way by every
// window: what will be stored, or why nothing will, in words the window can show.
namespace platform {

// What one reading of a field's text gave.
struct TypedNumber {
    enum class State {
        Taken,      // a number in range: `value` is stored
        Unfinished, // no number yet, but typing on can make one: "", "-", ".", "1e", "1e-"
        NotANumber, // no number however the typing goes on: "abc", "inf", "nan", "1,5"
        OutOfRange, // a number outside the field's range, or too large or small to be held at all
    };
    State state = State::Unfinished;
    double value = 0;     // Taken: the number rounded to the significant digits the field keeps;
                          // OutOfRange: the number typed, or an infinity when none can hold it
    bool rounded = false; // Taken: `value` is not quite the number typed
    QString text;         // what was typed
};

// The rules of one number field: its name as the user sees it, its range and the significant
// digits it keeps (the digits it shows). The range ends should need no more digits than that,
// so rounding never leaves the range.
struct NumberField {
    QString name;
    double low = 0;
    double high = 0;
    int digits = 6;
    // Whole numbers only (IDs, counts, flag words): digits with an optional sign, each digit
    // kept, so `digits` does not apply. A point or an exponent is refused.
    bool whole = false;

    // Decimal text in the C locale, with blanks around it allowed: an optional sign, digits
    // with an optional point, an optional exponent (sign and digits alone for a whole field).
    TypedNumber read(const QString& text) const;
    // The value as the field shows it.
    QString show(double value) const;
    // What to tell the user about `typed` once the field holds `stored`: why the text was
    // refused, or what the number became; empty when the number was taken as typed.
    QString note(const TypedNumber& typed, double stored) const;
};

} // namespace platform
