#include "TypedNumber.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace platform {

namespace {

using State = TypedNumber::State;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isSign(QChar c)
{
    return c == QLatin1Char('+') || c == QLatin1Char('-');
}

bool isDigitOrPoint(QChar c)
{
    return isDigit(c) || c == QLatin1Char('.');
}

// Whether `text` is a complete decimal number, could still become one, or never can.
State shape(QStringView text)
{
    qsizetype at = 0;
    const qsizetype end = text.size();
    auto digits = [&] {
        const qsizetype from = at;
        while (at < end && isDigit(text[at]))
            ++at;
        return at - from;
    };
    if (at < end && isSign(text[at]))
        ++at;
    qsizetype mantissa = digits();
    if (at < end && text[at] == QLatin1Char('.')) {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return at == end ? State::Unfinished : State::NotANumber;
    if (at < end && (text[at] == QLatin1Char('e') || text[at] == QLatin1Char('E'))) {
        ++at;
        if (at < end && isSign(text[at]))
            ++at;
        if (digits() == 0)
            return at == end ? State::Unfinished : State::NotANumber;
    }
    return at == end ? State::Taken : State::NotANumber;
}

// Whether a number too small or too large to be held is small: its first digit that is not
// zero stands below the units. `text` has the shape of a complete number.
bool belowOne(QStringView text)
{
    qsizetype at = isSign(text[0]) ? 1 : 0;
    qsizetype integerDigits = 0;
    qsizetype index = 0;
    qsizetype first = -1;
    bool afterPoint = false;
    for (; at < text.size() && isDigitOrPoint(text[at]); ++at) {
        if (text[at] == QLatin1Char('.')) {
            afterPoint = true;
            continue;
        }
        if (!afterPoint)
            ++integerDigits;
        if (first < 0 && text[at] != QLatin1Char('0'))
            first = index;
        ++index;
    }
    long long power = first < 0 ? 0 : integerDigits - 1 - first;
    if (at < text.size()) { // the exponent; its size only matters as far as its sign
        ++at;
        const bool negative = text[at] == QLatin1Char('-');
        if (isSign(text[at]))
            ++at;
        long long exponent = 0;
        for (; at < text.size() && exponent < 1000000000; ++at)
            exponent = exponent * 10 + (text[at].unicode() - '0');
        power += negative ? -exponent : exponent;
    }
    return power < 0;
}

// Whether `text` (trimmed) holds nothing but an optional sign and digits.
bool isWhole(QStringView text)
{
    qsizetype at = !text.isEmpty() && isSign(text[0]) ? 1 : 0;
    for (; at < text.size(); ++at) {
        if (!isDigit(text[at]))
            return false;
    }
    return true;
}

} // namespace

TypedNumber NumberField::read(const QString& text) const
{
    TypedNumber typed;
    typed.text = text;
    const QString trimmed = text.trimmed();
    typed.state = shape(trimmed);
    if (whole && typed.state != State::NotANumber && !isWhole(trimmed))
        typed.state = State::NotANumber; // "1.5", "2e3", even "1e": no typing on makes them whole
    if (typed.state != State::Taken)
        return typed;

    // The shape check let through only Latin-1 digits, signs, points and exponents.
    QByteArray bytes = trimmed.toLatin1();
    if (bytes.startsWith('+'))
        bytes.remove(0, 1); // from_chars takes no plus sign
    double number = 0;
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), number,
                                              std::chars_format::general);
    const bool tiny = error == std::errc::result_out_of_range && belowOne(trimmed);
    if (tiny)
        number = 0; // nearer to zero than anything that can be held
    else if (error != std::errc() || end != bytes.constData() + bytes.size())
        number = bytes.startsWith('-') ? -HUGE_VAL : HUGE_VAL;
    if (!std::isfinite(number) || number < low || number > high) {
        typed.state = State::OutOfRange;
        typed.value = number;
        return typed;
    }
    if (whole) {
        typed.value = number; // a whole number inside a range this wide is held exactly
        return typed;
    }
    typed.value = show(number).toDouble();
    typed.rounded = tiny || typed.value != number;
    return typed;
}

QString NumberField::show(double value) const
{
    return whole ? QString::number(value, 'f', 0) : QString::number(value, 'g', digits);
}

QString NumberField::note(const TypedNumber& typed, double stored) const
{
    // Short, and the value comes whole: a small window's status bar holds about forty
    // characters, so the typed text itself (of any length) is not repeated.
    const QString kept = show(stored);
    switch (typed.state) {
    case State::Taken:
        if (!typed.rounded)
            return QString();
        return QStringLiteral("%1 kept as %2 (%3 digits).").arg(name, show(typed.value)).arg(digits);
    case State::OutOfRange: {
        // The ends of a range as wide as the number type are too long to say.
        QString where = QStringLiteral("too large");
        if (low != -high)
            where = typed.value > high ? QStringLiteral("above ") + show(high) : QStringLiteral("below ") + show(low);
        return QStringLiteral("%1: %2; kept %3.").arg(name, where, kept);
    }
    case State::Unfinished:
        if (typed.text.trimmed().isEmpty())
            return QStringLiteral("%1: no number; kept %2.").arg(name, kept);
        [[fallthrough]];
    case State::NotANumber:
        break;
    }
    return QStringLiteral("%1: not a %2number; kept %3.").arg(name, whole ? QStringLiteral("whole ") : QString(), kept);
}

} // namespace platform
