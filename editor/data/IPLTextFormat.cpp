#include "IPLTextFormat.h"

#include "CIPLInstance.h"

#include <QVarLengthArray>

#include <charconv>
#include <cmath>
#include <limits>

namespace ipltext {

namespace {

// The field as ASCII text without the blanks around it and without a leading "+", which
// std::from_chars does not take. False for anything that cannot be a number.
bool numberText(QStringView field, QVarLengthArray<char, 64>& out)
{
    field = field.trimmed();
    if (field.startsWith(u'+')) {
        field = field.mid(1);
        if (field.startsWith(u'-'))
            return false;
    }
    if (field.isEmpty())
        return false;
    out.resize(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char16_t c = field[i].unicode();
        if (c > 0x7f)
            return false;
        out[i] = char(c);
    }
    return true;
}

} // namespace

std::int32_t readInt(QStringView field)
{
    QVarLengthArray<char, 64> text;
    std::int32_t value = 0;
    if (!numberText(field, text))
        return 0;
    const char* last = text.data() + text.size();
    const auto res = std::from_chars(text.data(), last, value, 10);
    return res.ec == std::errc() && res.ptr == last ? value : 0;
}

double readReal(QStringView field)
{
    QVarLengthArray<char, 64> text;
    double value = 0;
    if (!numberText(field, text))
        return 0.0;
    const char* last = text.data() + text.size();
    const auto res = std::from_chars(text.data(), last, value, std::chars_format::general);
    return res.ec == std::errc() && res.ptr == last && std::isfinite(value) ? value : 0.0;
}

void appendReal(QString& out, double value)
{
    // to_chars is locale-independent; the GUI's locale must not turn points into commas.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    out += QLatin1StringView(buf, res.ptr - buf);
}

QString formatReal(double value)
{
    QString out;
    appendReal(out, value);
    return out;
}

bool isCandidate(QStringView line, const Fields& fields)
{
    return line.size() >= 10 && readInt(fields.first()) > 0;
}

namespace {

void readPosition(const Fields& f, int first, CIPLInstance& inst)
{
    inst.x = readReal(f[first]);
    inst.y = readReal(f[first + 1]);
    inst.z = readReal(f[first + 2]);
}

void readRotation(const Fields& f, int first, CIPLInstance& inst)
{
    inst.rotation = TQuaternion(readReal(f[first]), readReal(f[first + 1]), readReal(f[first + 2]),
                                readReal(f[first + 3]));
}

} // namespace

bool readFields(const Fields& f, int gameKind, CIPLInstance& inst)
{
    const qsizetype n = f.size();
    switch (gameKind) {
    case 1: // id, model, x, y, z, scale x3, rotation x4; a shorter line has no layout
        if (n < 12)
            return false;
        inst.modelName = f[1].trimmed().toString();
        readPosition(f, 2, inst);
        readRotation(f, 8, inst);
        return true;
    case 2:
        if (n == 13) { // id, model, interior, x, y, z, scale x3, rotation x4
            inst.modelName = f[1].trimmed().toString();
            inst.interior = static_cast<std::uint8_t>(readInt(f[2]));
            readPosition(f, 3, inst);
            readRotation(f, 9, inst);
            return true;
        }
        if (n == 12) { // as the first game's layout, interior 0
            inst.modelName = f[1].trimmed().toString();
            readPosition(f, 2, inst);
            readRotation(f, 8, inst);
            return true;
        }
        return false;
    case 3: { // id, model, interior, x, y, z, rotation x4, LOD
        if (n < 11)
            return false;
        inst.modelName = f[1].trimmed().toString();
        inst.interior = static_cast<std::uint8_t>(readInt(f[2]));
        readPosition(f, 3, inst);
        readRotation(f, 6, inst);
        const std::int32_t lod = readInt(f[10]);
        inst.lodIndex = (lod < std::numeric_limits<std::int16_t>::min() ||
                         lod > std::numeric_limits<std::int16_t>::max())
                            ? 0
                            : static_cast<std::int16_t>(lod);
        return true;
    }
    default:
        return false;
    }
}

} // namespace ipltext
