#pragma once
#include <QString>
#include <QList>
#include <QStringView>
#include <QVarLengthArray>
#include <cstdint>

class CIPLInstance;

// Field-level rules of IPL text lines, shared by the reader, the writer and getLine.
namespace ipltext {

// A decimal integer with blanks around it; anything else (or out of 32-bit range) is 0.
std::int32_t readInt(QStringView field);
// A decimal real with blanks around it; anything else, or a non-finite value, is 0.
double readReal(QStringView field);
// Six significant digits, exponent form below 1e-4 and from 1e6 on, no trailing zeros.
QString formatReal(double value);
void appendReal(QString& out, double value);

// A line is a placement candidate when it is at least 10 characters long and its first
// field is a positive object ID; everything else in the section is carried through.
using Fields = QVarLengthArray<QStringView, 16>; // a line's fields, without a heap block for the usual count
bool isCandidate(QStringView line, const Fields& fields);

// Fills `inst` (model name, interior, position, rotation, LOD) from the fields of a candidate
// line by the layout of the game kind. False when the line has no usable layout.
bool readFields(const Fields& fields, int gameKind, CIPLInstance& inst);

} // namespace ipltext
