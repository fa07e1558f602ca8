#pragma once
// The number and text rules of our stored files, logs, reports and ffmpeg
// arguments, kept in one place so every output spells a value the same way:
// float text, int(), round(), "%.Nf", lengths in code points,
// strip/splitlines and repr of texts.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace ovx::py {

// str(float): shortest round-trip text keeping ".0" ("0.15", "1.0", "1e-07").
QString float_str(double v);
// "%.Nf": correctly rounded, half to even on the exact binary value.
QString fixed(double v, int decimals);
// round(x) to a whole number, half to even.
double round_half_even(double v);
// round(x, n): the double nearest to the correctly rounded decimal.
double round_to(double v, int ndigits);

// int(text): optional blanks, optional sign, digits (underscores between digits
// allowed), optional blanks. "2.5", "" and "1e3" fail.
std::optional<long long> int_from_text(const QString& s);
// int(float): truncation toward zero; empty for nan/inf or out of range.
std::optional<long long> int_from_float(double v);
// float(text): blanks, "inf", "nan", "1e3" and "1_0" are accepted, as stored
// settings and tool reports may spell them.
std::optional<double> float_from_text(const QString& s);

// Lengths and cuts in code points (an emoji is one).
qsizetype cp_len(const QString& s);
QString cp_left(const QString& s, qsizetype n);
QString cp_mid(const QString& s, qsizetype from, qsizetype n = -1);

// White space as str.isspace() sees it.
bool is_space(char32_t c);
QString strip(const QString& s);
QString lstrip(const QString& s);
QString rstrip(const QString& s);
// str.splitlines(): breaks at \n, \r, \r\n, \v, \f, \x1c-\x1e, \x85, U+2028/9.
QStringList splitlines(const QString& s);
// str.split() with no argument: runs of white space, no empty parts.
QStringList split_ws(const QString& s);

// repr() of a text: quoted and escaped as our logs and reports print texts.
QString repr(const QString& s);

}  // namespace ovx::py
