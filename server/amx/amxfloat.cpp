/*
 * Implements floating-point arithmetic for scripts whose only data type is the cell. Each native
 * reinterprets its argument cells as single-precision numbers, computes in double precision and
 * rounds once when the result is packed back into a cell. The exceptions are the conversion from
 * an integer, the parser for text, and the rounding and comparing natives, which return plain
 * integers. No state is kept between calls, and a missing argument gives cell 0, which is also the
 * bit pattern of 0.0.
 */
#include "amxfloat.h"

#include "amxnative.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace amxnative;

namespace {

float toFloat(cell c)
{
    float f;
    // The bits are copied, not converted: cell 0x3F800000 becomes 1.0. memcpy is the defined way
    // to do this, where a pointer cast would break the aliasing rules.
    std::memcpy(&f, &c, 4);
    return f;
}

cell fromFloat(double d)
{
    // The one place where a double result is rounded to single precision.
    const float f = static_cast<float>(d);
    cell c;
    std::memcpy(&c, &f, 4);
    return c;
}

// Does not check the count, so hasArgs must have passed for index i first.
double arg(const cell* params, int i) { return toFloat(params[i]); }

cell n_float(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    // Here the argument is an ordinary integer, so arg() would be wrong. Single precision holds 24
    // significant bits, so 16777217 comes back as 16777216.0.
    return fromFloat(static_cast<double>(params[1]));
}

cell n_floatstr(AMX* amx, const cell* params)
{
    // Exactly one argument is required here, while the other natives go through hasArgs.
    if (argCount(amx, params) != 1)
        return fromFloat(0.0);
    const std::string text = readBytes(amx, params[1]);
    // Text of 60 bytes or more counts as 0.0 and is not cut. atof takes the leading number and
    // ignores the rest, so "3.5abc" gives 3.5 and text without a number gives 0.0.
    if (text.empty() || text.size() >= 60)
        return fromFloat(0.0);
    return fromFloat(std::atof(text.c_str()));
}

cell n_floatmul(AMX* amx, const cell* params)
{
    return hasArgs(amx, params, 2) ? fromFloat(arg(params, 1) * arg(params, 2)) : 0;
}

cell n_floatdiv(AMX* amx, const cell* params)
{
    // A zero divisor raises no script error: the result is an infinity, or NaN for 0.0 / 0.0.
    return hasArgs(amx, params, 2) ? fromFloat(arg(params, 1) / arg(params, 2)) : 0;
}

cell n_floatadd(AMX* amx, const cell* params)
{
    return hasArgs(amx, params, 2) ? fromFloat(arg(params, 1) + arg(params, 2)) : 0;
}

cell n_floatsub(AMX* amx, const cell* params)
{
    return hasArgs(amx, params, 2) ? fromFloat(arg(params, 1) - arg(params, 2)) : 0;
}

cell n_floatfract(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const double a = arg(params, 1);
    // floor goes towards minus infinity, so the fraction of -1.25 is -1.25 - (-2) = 0.75, not
    // -0.25.
    return fromFloat(a - std::floor(a));
}

cell n_floatround(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    const double a = arg(params, 1);
    double r;
    // Mode 1 rounds down, 2 up and 3 towards zero; any other value rounds to the nearest, with
    // halves going up: 2.5 gives 3 and -2.5 gives -2.
    switch (params[2]) {
    case 1: r = std::floor(a); break;
    case 2: r = std::ceil(a); break;
    case 3: r = a >= 0 ? std::floor(a) : std::ceil(a); break;
    default: r = std::floor(a + 0.5); break;
    }
    // NaN and values outside the cell's range have no integer; they give the smallest cell.
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        return static_cast<cell>(0x80000000u);
    return static_cast<cell>(r);
}

cell n_floatcmp(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    const double a = arg(params, 1), b = arg(params, 2);
    // If either side is NaN, both comparisons fail and the result is -1.
    if (a == b)
        return 0;
    return a > b ? 1 : -1;
}

cell n_floatsqroot(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    // A negative argument gives NaN and raises no error, unlike the logarithm below.
    return fromFloat(std::sqrt(arg(params, 1)));
}

cell n_floatpower(AMX* amx, const cell* params)
{
    return hasArgs(amx, params, 2) ? fromFloat(std::pow(arg(params, 1), arg(params, 2))) : 0;
}

cell n_floatlog(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    const double a = arg(params, 1), base = arg(params, 2);
    // Both values must be above zero; otherwise the script gets a domain error along with the
    // result 0.
    if (a <= 0 || base <= 0) {
        amx_RaiseError(amx, AMX_ERROR_DOMAIN);
        return 0;
    }
    // Base 10 has a function of its own, which avoids the rounding of a quotient of two
    // logarithms.
    if (base == 10.0)
        return fromFloat(std::log10(a));
    return fromFloat(std::log(a) / std::log(base));
}

double radians(const cell* params)
{
    const double a = arg(params, 1);
    double r;
    // Mode 1 takes degrees and mode 2 grades, with 200 to the half circle; any other mode takes
    // the angle as radians.
    switch (params[2]) {
    case 1: r = a * M_PI / 180.0; break;
    case 2: r = a * M_PI / 200.0; break;
    default: r = a; break;
    }
    // The angle is narrowed to single precision before the sine, cosine or tangent sees it, which
    // shows in the results: 180 degrees becomes 3.14159274, whose sine is about -0.000000087 and
    // not 0.
    return static_cast<float>(r);
}

cell n_floatsin(AMX* amx, const cell* params)
{
    return hasArgs(amx, params, 2) ? fromFloat(std::sin(radians(params))) : 0;
}

cell n_floatcos(AMX* amx, const cell* params)
{
    return hasArgs(amx, params, 2) ? fromFloat(std::cos(radians(params))) : 0;
}

cell n_floattan(AMX* amx, const cell* params)
{
    return hasArgs(amx, params, 2) ? fromFloat(std::tan(radians(params))) : 0;
}

cell n_floatabs(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const double a = arg(params, 1);
    return fromFloat(a >= 0 ? a : -a);
}

} // namespace

// Scripts bind to these names. The null pair ends the list and must stay last, since registration
// passes -1 instead of a count.
const AMXNativeBinding float_Natives[] = {
    {"float", n_float},
    {"floatstr", n_floatstr},
    {"floatmul", n_floatmul},
    {"floatdiv", n_floatdiv},
    {"floatadd", n_floatadd},
    {"floatsub", n_floatsub},
    {"floatfract", n_floatfract},
    {"floatround", n_floatround},
    {"floatcmp", n_floatcmp},
    {"floatsqroot", n_floatsqroot},
    {"floatpower", n_floatpower},
    {"floatlog", n_floatlog},
    {"floatsin", n_floatsin},
    {"floatcos", n_floatcos},
    {"floattan", n_floattan},
    {"floatabs", n_floatabs},
    {nullptr, nullptr},
};

int amx_FloatModuleInit(AMX* amx) { return amx_Register(amx, float_Natives, -1); }

int amx_FloatModuleCleanup() { return 0; }
