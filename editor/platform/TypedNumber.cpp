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

// Whether `text` is a whole decimal number, could still become one, or never can.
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

} // namespace

TypedNumber NumberField::read(const QString& text) const
{
    TypedNumber typed;
    typed.text = text;
    const QString trimmed = text.trimmed();
    typed.state = shape(trimmed);
    if (typed.state != State::Taken)
        return typed;

    // The shape check let through only Latin-1 digits, signs, points and exponents.
    QByteArray bytes = trimmed.toLatin1();
    if (bytes.startsWith('+'))
        bytes.remove(0, 1); // from_chars takes no plus sign
    double number = 0;
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), number,
                                              std::chars_format::general);
    if (error != std::errc() || end != bytes.constData() + bytes.size() || !std::isfinite(number)
        || number < low || number > high) {
        typed.state = State::OutOfRange;
        return typed;
    }
    typed.value = show(number).toDouble();
    typed.rounded = typed.value != number;
    return typed;
}

QString NumberField::show(double value) const
{
    return QString::number(value, 'g', digits);
}

QString NumberField::note(const TypedNumber& typed, double stored) const
{
    switch (typed.state) {
    case State::Taken:
        if (!typed.rounded)
            return QString();
        return QStringLiteral("%1 keeps %2 significant digits: %3 is stored as %4.")
            .arg(name)
            .arg(digits)
            .arg(typed.text.trimmed(), show(typed.value));
    case State::OutOfRange:
        return QStringLiteral("%1 is out of range: %2 takes %3 to %4 and stays %5.")
            .arg(typed.text.trimmed(), name, show(low), show(high), show(stored));
    case State::Unfinished:
        if (typed.text.trimmed().isEmpty())
            return QStringLiteral("%1 needs a number: it stays %2.").arg(name, show(stored));
        [[fallthrough]];
    case State::NotANumber:
        break;
    }
    return QStringLiteral("\"%1\" is not a number: %2 stays %3.").arg(typed.text.trimmed(), name, show(stored));
}

} // namespace platform
