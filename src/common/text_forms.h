#pragma once
// The text forms of numbers, texts and lists in our stored files, logs,
// reports and ffmpeg arguments, kept in one place so every output spells a
// value the same way: real numbers in shortest form, whole numbers read from
// text, rounding half to even, fixed decimals, lengths in code points, white
// space, line splitting and the quoted form of a text.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace ovx::textform {

// A real number in the shortest text that reads back the same, keeping ".0"
// ("0.15", "1.0", "1e-07").
QString float_str(double v);
// `decimals` fixed decimals: correctly rounded, half to even on the exact
// binary value.
QString fixed(double v, int decimals);
// To a whole number, half to even.
double round_half_even(double v);
// To `ndigits` decimals: the double nearest to the correctly rounded decimal.
double round_to(double v, int ndigits);

// A whole number from text: optional blanks, optional sign, digits (underscores between digits
// allowed), optional blanks. "2.5", "" and "1e3" fail.
std::optional<long long> int_from_text(const QString& s);
// A real number cut toward zero to a whole number; empty for nan/inf or out of range.
std::optional<long long> int_from_float(double v);
// A real number from text: blanks, "inf", "nan", "1e3" and "1_0" are accepted, as stored
// settings and tool reports may spell them.
std::optional<double> float_from_text(const QString& s);

// Lengths and cuts in code points (an emoji is one).
qsizetype cp_len(const QString& s);
QString cp_left(const QString& s, qsizetype n);
QString cp_mid(const QString& s, qsizetype from, qsizetype n = -1);

// White space: \t \n \v \f \r, \x1c-\x1f, the space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028/9, U+202F, U+205F and U+3000.
bool is_space(char32_t c);
QString strip(const QString& s);
QString lstrip(const QString& s);
QString rstrip(const QString& s);
// The lines of a text: breaks at \n, \r, \r\n, \v, \f, \x1c-\x1e, \x85, U+2028/9.
QStringList splitlines(const QString& s);
// The words of a text: split at runs of white space, no empty parts.
QStringList split_ws(const QString& s);

// A text quoted and escaped as our logs and reports print texts.
QString repr(const QString& s);

}  // namespace ovx::textform
